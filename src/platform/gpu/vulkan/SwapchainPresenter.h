#pragma once

#include "platform/gpu/Presenter.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "platform/gpu/vulkan/VulkanSurface.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// Shows frames in a window through a swapchain on its surface: the drawable layer draws
// straight into the swapchain's images (no copy through main memory), and a present
// queues the image for the window. The swapchain follows the drawable size and format it
// is asked for, and is made again when the window system says it is out of date.
class SwapchainPresenter final : public Presenter {
public:
    SwapchainPresenter(std::shared_ptr<VulkanDevice> device, std::unique_ptr<VulkanSurface> surface);
    ~SwapchainPresenter() override;
    SwapchainPresenter(const SwapchainPresenter&) = delete;
    SwapchainPresenter& operator=(const SwapchainPresenter&) = delete;

    bool providesTextures() const override { return true; }
    std::shared_ptr<Texture> nextTexture(PixelFormat format, std::uint32_t width, std::uint32_t height) override;
    void present(const Texture& texture) override;
    void dropped(const Texture& texture) override;

    std::uint64_t presentCount() const;
    // Why the last frame could not be had or shown; empty when it could.
    std::string lastProblem() const;

private:
    struct Chain {
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        PixelFormat format = PixelFormat::invalid;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::shared_ptr<Texture>> textures;
    };
    bool rebuild(PixelFormat format, std::uint32_t width, std::uint32_t height);
    void releaseRetired();
    std::optional<std::uint32_t> indexOf(const Texture& texture) const;

    std::shared_ptr<VulkanDevice> device_;
    std::shared_ptr<VulkanContext> context_;
    std::unique_ptr<VulkanSurface> surface_;
    VkFence acquired_ = VK_NULL_HANDLE;
    mutable std::mutex mutex_;
    Chain chain_;
    // Chains replaced while drawables still held their images, destroyed once let go.
    std::vector<Chain> retired_;
    // Images acquired and then dropped unpresented: handed out again before acquiring more.
    std::vector<std::uint32_t> held_;
    bool outOfDate_ = false;
    std::uint64_t presents_ = 0;
    std::string problem_;
};

}  // namespace vorlith::platform::gpu::vulkan
