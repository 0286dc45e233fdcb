#pragma once

#include "platform/gpu/vulkan/VulkanContext.h"

#include <memory>

namespace vorlith::platform::gpu::vulkan {

// A window's surface that a swapchain presents to. Each window system makes its own
// (X11 through Xlib now; a Wayland surface can come beside it); the swapchain sees only
// this. The surface is destroyed with the object.
class VulkanSurface {
public:
    explicit VulkanSurface(std::shared_ptr<VulkanContext> context, VkSurfaceKHR surface)
        : context_(std::move(context)), surface_(surface) {}
    virtual ~VulkanSurface() {
        if (surface_) context_->vki.vkDestroySurfaceKHR(context_->instance, surface_, nullptr);
    }
    VulkanSurface(const VulkanSurface&) = delete;
    VulkanSurface& operator=(const VulkanSurface&) = delete;

    VkSurfaceKHR handle() const { return surface_; }
    const std::shared_ptr<VulkanContext>& context() const { return context_; }

private:
    std::shared_ptr<VulkanContext> context_;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

}  // namespace vorlith::platform::gpu::vulkan
