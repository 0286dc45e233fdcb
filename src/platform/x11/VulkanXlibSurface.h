#pragma once

#include "platform/gpu/vulkan/VulkanSurface.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace vorlith::platform::x11 {

// The Vulkan surface of an X11 window, through VK_KHR_xlib_surface. None with `problem`
// when the instance has no X11 surfaces or the window cannot have one. `display` must
// outlive the surface.
std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanXlibSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                  Display* display, Window window,
                                                                  std::string& problem);

}  // namespace vorlith::platform::x11
