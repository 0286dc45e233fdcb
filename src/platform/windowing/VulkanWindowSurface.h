#pragma once

// For the GTK sources of the platform layers: a window's Vulkan surface on whichever
// window system GTK runs on. X11 is served now; a Wayland surface goes beside it here.
#include "platform/gpu/vulkan/VulkanSurface.h"

#include <gdk/gdk.h>

#include <memory>
#include <string>

namespace vorlith::platform {

// Whether windows on `display` can have a Vulkan surface here: X11 displays now.
bool offersVulkanWindowSurfaces(GdkDisplay* display);

// The surface of `window`, which must be realized and native; none with `problem` when
// its window system has no Vulkan surfaces here or the driver refused it.
std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanWindowSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context,
                                                                    GdkWindow* window, std::string& problem);

}  // namespace vorlith::platform
