#pragma once

#include "platform/gpu/vulkan/VulkanContext.h"

#include <memory>

namespace vorlith::platform::gpu::vulkan {

// A window's surface that a swapchain presents to. Each window system makes its own
// (X11 through Xlib, Wayland); the swapchain sees only this. The surface is destroyed with
// the object.
class VulkanSurface {
public:
    explicit VulkanSurface(std::shared_ptr<VulkanContext> context, VkSurfaceKHR surface)
        : context_(std::move(context)), surface_(surface) {}
    virtual ~VulkanSurface() { destroySurface(); }
    VulkanSurface(const VulkanSurface&) = delete;
    VulkanSurface& operator=(const VulkanSurface&) = delete;

    VkSurfaceKHR handle() const { return surface_; }
    // Whether a present may wait until the window system has shown the frame before (as
    // FIFO presents do). A form whose window can go undrawn for long (a Wayland surface the
    // compositor does not draw while covered hears nothing until it is drawn again) says no:
    // its frames then replace one another, paced by the renderer's own display link.
    virtual bool mayWaitForShownFrames() const { return true; }
    const std::shared_ptr<VulkanContext>& context() const { return context_; }

protected:
    // For a form whose window must outlive the surface: destroys the surface before the
    // form's own members go.
    void destroySurface() {
        if (surface_) context_->vki.vkDestroySurfaceKHR(context_->instance, surface_, nullptr);
        surface_ = VK_NULL_HANDLE;
    }

private:
    std::shared_ptr<VulkanContext> context_;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

}  // namespace vorlith::platform::gpu::vulkan
