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
    ~OwnedWaylandSurface() override { destroySurface(); }
    bool mayWaitForShownFrames() const override { return false; }

private:
    std::shared_ptr<const void> owner_;
};

}  // namespace

std::unique_ptr<gpu::vulkan::VulkanSurface> makeVulkanWaylandSurface(
    std::shared_ptr<gpu::vulkan::VulkanContext> context, wl_display* display, wl_surface* surface,
    std::shared_ptr<const void> owner, std::string& problem) {
    if (!context->hasInstanceExtension(VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME)) {
        problem = "the Vulkan loader offers no Wayland surfaces";
        return nullptr;
    }
    const auto create = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
        context->getInstanceProcAddr(context->instance, "vkCreateWaylandSurfaceKHR"));
    if (!create) {
        problem = "the Vulkan loader offers no vkCreateWaylandSurfaceKHR";
        return nullptr;
    }
    VkWaylandSurfaceCreateInfoKHR info =
        gpu::vulkan::structure<VkWaylandSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR);
    info.display = display;
    info.surface = surface;
    VkSurfaceKHR made = VK_NULL_HANDLE;
    const VkResult result = create(context->instance, &info, nullptr, &made);
    if (result != VK_SUCCESS) {
        problem = "the surface's Vulkan surface could not be made: " + gpu::vulkan::resultName(result);
        return nullptr;
    }
    return std::make_unique<OwnedWaylandSurface>(std::move(context), made, std::move(owner));
}

}  // namespace vorlith::platform
