#pragma once

#include "platform/gpu/vulkan/VulkanSurface.h"

#include <memory>
#include <string>

struct wl_display;
struct wl_surface;

namespace vorlith::platform {

// The Vulkan surface of a Wayland surface, through VK_KHR_wayland_surface. `owner` holds
// `surface` (and what places it) and is kept until the Vulkan surface is destroyed, so the
// Wayland surface never goes first. None with `problem` when the instance has no Wayland
// surfaces or the driver refused this one. `display` must outlive the surface.
std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanWaylandSurface(
    std::shared_ptr<gpu::vulkan::VulkanContext> context, wl_display* display, wl_surface* surface,
    std::shared_ptr<const void> owner, std::string& problem);

}  // namespace vorlith::platform
