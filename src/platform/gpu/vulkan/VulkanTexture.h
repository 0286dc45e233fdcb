#pragma once

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/vulkan/VulkanContext.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vorlith::platform::gpu::vulkan {

// The Vulkan format that stores a pixel format; VK_FORMAT_UNDEFINED for those Vulkan has
// no form of (the extended-range formats).
VkFormat vulkanFormat(PixelFormat format);

// A memory barrier between everything recorded before and after it, host reads included:
// the device orders its passes and copies with these, outside render passes.
void fullBarrier(const DeviceFunctions& vkd, VkCommandBuffer commands);

// A texture's image on the device. It rests in the general layout between command
// buffers; a new image is brought there (and zero-filled) by the first command buffer
// that uses it.
class VulkanTexture final : public TextureStorage {
public:
    // None with `problem` when the device cannot make it, or with no problem when memory
    // ran out; `reserve` is asked for the real size before memory is allocated.
    static std::unique_ptr<VulkanTexture> make(std::shared_ptr<VulkanContext> context,
                                               const TextureDescriptor& descriptor,
                                               const std::function<bool(std::uint64_t)>& reserve, std::string& problem);
    // An image owned by someone else (a swapchain); its contents start undefined.
    static std::unique_ptr<VulkanTexture> wrap(std::shared_ptr<VulkanContext> context, VkImage image,
                                               const TextureDescriptor& descriptor);
    ~VulkanTexture() override;

    std::uint64_t allocatedSize() const override { return allocated_; }
    void write(const Region& region, std::uint32_t level, std::span<const std::uint8_t> bytes,
               std::uint64_t bytesPerRow) override;
    void read(std::span<std::uint8_t> bytes, std::uint64_t bytesPerRow, const Region& region,
              std::uint32_t level) const override;

    VkImage image() const { return image_; }
    // An image of a window's swapchain, which goes back to it in the presenting layout.
    bool isPresentable() const { return !owned_; }
    VkFormat format() const { return format_; }
    const TextureDescriptor& descriptor() const { return descriptor_; }
    // Every level, for sampling.
    VkImageView view() const { return view_; }
    // The framebuffer of level 0 for passes compatible with `renderPass`, made on first use.
    VkFramebuffer framebuffer(VkRenderPass renderPass);

    // Records what brings the image to the general layout, once, before its first use.
    void prepare(VkCommandBuffer commands);
    // The owner took the image back and handed it out again: its contents are undefined.
    void markUndefined() { state_.store(State::undefined); }
    // Records the move to the layout a swapchain presents from.
    void recordPresentLayout(VkCommandBuffer commands);

private:
    enum class State { unfilled, undefined, ready };
    VulkanTexture(std::shared_ptr<VulkanContext> context, const TextureDescriptor& descriptor)
        : context_(std::move(context)), descriptor_(descriptor) {}
    void recordTransition(VkCommandBuffer commands, VkImageLayout from, VkImageLayout to) const;

    std::shared_ptr<VulkanContext> context_;
    TextureDescriptor descriptor_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkImageView attachmentView_ = VK_NULL_HANDLE;
    std::uint64_t allocated_ = 0;
    bool owned_ = true;
    std::atomic<State> state_{State::unfilled};
    std::mutex framebufferMutex_;
    VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
};

// A buffer in host-visible memory the CPU writes in place, as Metal's shared buffers.
class VulkanBuffer final : public BufferStorage {
public:
    static std::unique_ptr<VulkanBuffer> make(std::shared_ptr<VulkanContext> context, std::uint64_t length,
                                              const std::function<bool(std::uint64_t)>& reserve);
    ~VulkanBuffer() override;

    std::uint64_t allocatedSize() const override { return allocated_; }
    std::span<std::uint8_t> mapped() override { return {mapped_, static_cast<std::size_t>(length_)}; }
    VkBuffer buffer() const { return buffer_; }

private:
    explicit VulkanBuffer(std::shared_ptr<VulkanContext> context) : context_(std::move(context)) {}

    std::shared_ptr<VulkanContext> context_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    std::uint8_t* mapped_ = nullptr;
    std::uint64_t length_ = 0;
    std::uint64_t allocated_ = 0;
};

}  // namespace vorlith::platform::gpu::vulkan
