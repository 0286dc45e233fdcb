/*
 * Makes a Vulkan surface for a Wayland surface and ties their lifetimes together. The factory has
 * `createWindowSurface` make the handle, then hands it, the context and the owner to an object
 * that destroys the handle first and releases the owner after.
 */
#include "platform/wayland/VulkanWaylandSurface.h"

#include <wayland-client.h>
// After the Wayland client header, whose types it names.
#include <vulkan/vulkan_wayland.h>

namespace vorlith::platform {
namespace {

// Destroys the Vulkan surface before letting go of the Wayland surface under it.
class OwnedWaylandSurface final : public gpu::vulkan::VulkanSurface {
public:
    OwnedWaylandSurface(std::shared_ptr<gpu::vulkan::VulkanContext> context, VkSurfaceKHR surface,
                        std::shared_ptr<const void> owner)
        : VulkanSurface(std::move(context), surface), owner_(std::move(owner)) {}
    // Has to happen in this body: members go before the base class is destroyed, so by the base's
    // destructor `owner_` would already have let go of the Wayland surface.
    ~OwnedWaylandSurface() override { destroySurface(); }
    bool mayWaitForShownFrames() const override { return false; }

private:
    std::shared_ptr<const void> owner_;
};

}  // namespace

std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanWaylandSurface(
    std::shared_ptr<gpu::vulkan::VulkanContext> context, wl_display* display, wl_surface* surface,
    std::shared_ptr<const void> owner, std::string& problem) {
    VkWaylandSurfaceCreateInfoKHR info =
        gpu::vulkan::structure<VkWaylandSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR);
    info.display = display;
    info.surface = surface;
    const VkSurfaceKHR made = gpu::vulkan::createWindowSurface<PFN_vkCreateWaylandSurfaceKHR>(
        *context, VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME, "vkCreateWaylandSurfaceKHR", info, "Wayland", problem);
    if (!made) return nullptr;
    // `context` is moved only here, after the call above has used it.
    return std::make_unique<OwnedWaylandSurface>(std::move(context), made, std::move(owner));
}

}  // namespace vorlith::platform
