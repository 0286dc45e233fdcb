#pragma once

#include "platform/gpu/Texture.h"
#include "platform/gpu/vulkan/VulkanDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// Images of the device laid over memory of this process's (a mapping of shared memory that
// another process shows), where the device can take such memory (VK_EXT_external_memory_host)
// and lays a linear image's rows out as that memory has them: what is drawn into one lands
// there with no copy. The memory must outlive this; the textures must be done with before
// it goes.
class HostMemoryImages {
public:
    // One image of `width` × `height` at each of `offsets` into `memory` (page-aligned,
    // `size` bytes, a multiple of 64 KiB), rows `stride` bytes apart. None with `problem`
    // where the device cannot.
    static std::unique_ptr<HostMemoryImages> make(const std::shared_ptr<VulkanDevice>& device, void* memory,
                                                  std::uint64_t size, PixelFormat format, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t stride,
                                                  const std::vector<std::uint64_t>& offsets, std::string& problem);
    // What the rows of such images are a multiple of on the device (a power of two): the
    // row length of a one-pixel-wide one. 4 where the device takes no memory of the host's.
    static std::uint32_t rowAlignment(const std::shared_ptr<VulkanDevice>& device, PixelFormat format);
    ~HostMemoryImages();
    HostMemoryImages(const HostMemoryImages&) = delete;
    HostMemoryImages& operator=(const HostMemoryImages&) = delete;

    const std::shared_ptr<Texture>& texture(std::size_t index) const { return textures_.at(index); }
    // Whatever the image held is to be drawn anew (it was shown and handed back).
    void markUndefined(std::size_t index);

private:
    explicit HostMemoryImages(std::shared_ptr<VulkanContext> context) : context_(std::move(context)) {}

    std::shared_ptr<VulkanContext> context_;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    std::vector<VkImage> images_;
    std::vector<std::shared_ptr<Texture>> textures_;
};

}  // namespace vorlith::platform::gpu::vulkan
