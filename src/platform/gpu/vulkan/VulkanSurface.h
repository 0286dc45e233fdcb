#pragma once

#include "platform/gpu/vulkan/VulkanContext.h"

#include <memory>
#include <string>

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

// Makes a window system's surface from its filled `info` through the instance function
// `function` (`Create`'s type) of the instance extension `extension`; VK_NULL_HANDLE, with
// `problem` saying why, where none can be made. `kind` names the surfaces in the problem.
template <typename Create, typename Info>
VkSurfaceKHR createWindowSurface(const VulkanContext& context, const char* extension, const char* function,
                                 const Info& info, const std::string& kind, std::string& problem) {
    if (!context.hasInstanceExtension(extension)) {
        problem = "the Vulkan loader offers no " + kind + " surfaces";
        return VK_NULL_HANDLE;
    }
    const auto create = reinterpret_cast<Create>(context.getInstanceProcAddr(context.instance, function));
    if (!create) {
        problem = std::string("the Vulkan loader offers no ") + function;
        return VK_NULL_HANDLE;
    }
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult result = create(context.instance, &info, nullptr, &surface);
    if (result != VK_SUCCESS) {
        problem = "the " + kind + " Vulkan surface could not be made: " + resultName(result);
        return VK_NULL_HANDLE;
    }
    return surface;
}

}  // namespace vorlith::platform::gpu::vulkan
