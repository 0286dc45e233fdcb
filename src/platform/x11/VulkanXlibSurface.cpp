/*
 * Makes a Vulkan surface for an X11 window: the display and window go into the Xlib create info,
 * `createWindowSurface` makes the raw handle from it, and a `VulkanSurface` is built from that
 * handle and the context.
 */
#include "platform/x11/VulkanXlibSurface.h"

#include <vulkan/vulkan_xlib.h>

namespace vorlith::platform::x11 {

std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanXlibSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                  Display* display, Window window,
                                                                  std::string& problem) {
    VkXlibSurfaceCreateInfoKHR info =
        gpu::vulkan::structure<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    info.dpy = display;
    info.window = window;
    const VkSurfaceKHR surface = gpu::vulkan::createWindowSurface<PFN_vkCreateXlibSurfaceKHR>(
        *context, VK_KHR_XLIB_SURFACE_EXTENSION_NAME, "vkCreateXlibSurfaceKHR", info, "X11 (Xlib)", problem);
    if (!surface) return nullptr;
    // The context is moved only now, because the call above still reads it through `*context`.
    return std::make_unique<gpu::vulkan::VulkanSurface>(std::move(context), surface);
}

}  // namespace vorlith::platform::x11
