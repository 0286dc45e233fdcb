#include "platform/x11/VulkanXlibSurface.h"

#include <vulkan/vulkan_xlib.h>

namespace vorlith::platform::x11 {

std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanXlibSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                  Display* display, Window window,
                                                                  std::string& problem) {
    if (!context->hasInstanceExtension(VK_KHR_XLIB_SURFACE_EXTENSION_NAME)) {
        problem = "the Vulkan loader offers no X11 (Xlib) surfaces";
        return nullptr;
    }
    const auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        context->getInstanceProcAddr(context->instance, "vkCreateXlibSurfaceKHR"));
    if (!create) {
        problem = "the Vulkan loader offers no vkCreateXlibSurfaceKHR";
        return nullptr;
    }
    VkXlibSurfaceCreateInfoKHR info =
        gpu::vulkan::structure<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    info.dpy = display;
    info.window = window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult result = create(context->instance, &info, nullptr, &surface);
    if (result != VK_SUCCESS) {
        problem = "the window's Vulkan surface could not be made: " + gpu::vulkan::resultName(result);
        return nullptr;
    }
    return std::make_unique<gpu::vulkan::VulkanSurface>(std::move(context), surface);
}

}  // namespace vorlith::platform::x11
