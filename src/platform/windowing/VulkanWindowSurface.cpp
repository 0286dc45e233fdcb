#include "platform/windowing/VulkanWindowSurface.h"

#include "platform/x11/VulkanXlibSurface.h"

#include <gdk/gdkx.h>

namespace vorlith::platform {

bool offersVulkanWindowSurfaces(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanWindowSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                    GdkWindow* window, std::string& problem) {
    if (GDK_IS_X11_WINDOW(window)) {
        return x11::makeVulkanXlibSurface(std::move(context), GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window),
                                          problem);
    }
    problem = "frames are shown through a swapchain on X11 only so far, and this session's display is " +
              std::string(G_OBJECT_TYPE_NAME(gdk_window_get_display(window)));
    return nullptr;
}

}  // namespace vorlith::platform
