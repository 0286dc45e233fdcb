/*
 * Makes images and buffers on a Vulkan device and carries pixels between the images and CPU
 * memory. Images have no mapping, so writes and reads pass through a temporary host buffer and a
 * command buffer run on the spot, while buffers stay mapped for their whole life. The general
 * layout is the resting layout, and the atomic state_ tells prepare whether an image must still be
 * moved there and cleared. Code that records work on a texture must therefore call prepare first,
 * outside a render pass, and order its accesses with fullBarrier.
 */
#include "platform/gpu/vulkan/VulkanTexture.h"

#include "platform/gpu/GpuError.h"

#include <cstring>

namespace vorlith::platform::gpu::vulkan {

// Formats not listed fall to VK_FORMAT_UNDEFINED, which make turns into a problem message. A
// format added here also needs an entry in pixelFormatInfo, whose result make dereferences
// directly.
VkFormat vulkanFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::r8Unorm: return VK_FORMAT_R8_UNORM;
        case PixelFormat::r16Float: return VK_FORMAT_R16_SFLOAT;
        case PixelFormat::rg8Unorm: return VK_FORMAT_R8G8_UNORM;
        case PixelFormat::rg16Float: return VK_FORMAT_R16G16_SFLOAT;
        case PixelFormat::rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
        case PixelFormat::rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
        case PixelFormat::bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
        case PixelFormat::bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
        case PixelFormat::rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case PixelFormat::bc1Rgba: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
        case PixelFormat::bc2Rgba: return VK_FORMAT_BC2_UNORM_BLOCK;
        case PixelFormat::bc3Rgba: return VK_FORMAT_BC3_UNORM_BLOCK;
        default: return VK_FORMAT_UNDEFINED;
    }
}

// Only writes are named as the source, because reads leave nothing to flush; the stage dependency
// alone holds later writes back behind them. It changes no image layout, which is
// recordTransition's work.
void fullBarrier(const DeviceFunctions& vkd, VkCommandBuffer commands) {
    VkMemoryBarrier barrier = structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
    vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                             nullptr, 0, nullptr);
}

// The half-made texture is held by a unique_ptr from the start, so each early return lets the
// destructor free whatever handles exist by then. A null result with `problem` left alone is how
// running out of memory is told apart from an unsupported format.
std::unique_ptr<VulkanTexture> VulkanTexture::make(std::shared_ptr<VulkanContext> context,
                                                   const TextureDescriptor& descriptor,
                                                   const std::function<bool(std::uint64_t)>& reserve,
                                                   std::string& problem) {
    const VkFormat format = vulkanFormat(descriptor.pixelFormat);
    if (format == VK_FORMAT_UNDEFINED) {
        problem = "this device has no form of pixel format " + std::string(toString(descriptor.pixelFormat));
        return nullptr;
    }
    const PixelFormatInfo& info = *pixelFormatInfo(descriptor.pixelFormat);
    VkFormatProperties support;
    context->vki.vkGetPhysicalDeviceFormatProperties(context->physicalDevice, format, &support);
    // The transfer features are asked of each texture, sampled-only ones too, because prepare
    // clears, write uploads and read copies back.
    VkFormatFeatureFlags needed =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (hasUsage(descriptor.usage, TextureUsage::renderTarget)) {
        // Blending is required along with drawing, so a format that can be drawn to but not
        // blended is refused as a render target.
        needed |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    // All the needed bits must be present: a format that can be sampled but not attached passes
    // for a plain texture and fails for a render target.
    if ((support.optimalTilingFeatures & needed) != needed) {
        problem = "this device cannot use pixel format " + std::string(toString(descriptor.pixelFormat)) +
                  " for that texture";
        return nullptr;
    }
    std::unique_ptr<VulkanTexture> texture(new VulkanTexture(context, descriptor));
    texture->format_ = format;
    const DeviceFunctions& vkd = context->vkd;
    VkImageCreateInfo imageInfo = structure<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format;
    imageInfo.extent = {descriptor.width, descriptor.height, 1};
    imageInfo.mipLevels = descriptor.mipmapLevelCount;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = usage;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkd.vkCreateImage(context->device, &imageInfo, nullptr, &texture->image_) != VK_SUCCESS) {
        problem = "the device could not make the image";
        return nullptr;
    }
    VkMemoryRequirements requirements;
    // The size is known only once the image exists, since the driver adds its own alignment and
    // padding to the texels. That is why `reserve` is asked here and not before vkCreateImage.
    vkd.vkGetImageMemoryRequirements(context->device, texture->image_, &requirements);
    // Past the limit the answer is none, with nothing to report: memory ran out.
    if (!reserve(requirements.size)) return nullptr;
    VkMemoryAllocateInfo allocate = structure<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = context->memoryType(requirements.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // The order matters: a type is chosen, memory allocated, then bound at offset 0, as the
    // allocation serves this image alone. Binding must come before the views below, which Vulkan
    // allows only on an image with memory.
    if (allocate.memoryTypeIndex == UINT32_MAX ||
        vkd.vkAllocateMemory(context->device, &allocate, nullptr, &texture->memory_) != VK_SUCCESS ||
        vkd.vkBindImageMemory(context->device, texture->image_, texture->memory_, 0) != VK_SUCCESS) {
        return nullptr;
    }
    texture->allocated_ = requirements.size;
    VkImageViewCreateInfo viewInfo = structure<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = texture->image_;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, descriptor.mipmapLevelCount, 0, 1};
    check(vkd.vkCreateImageView(context->device, &viewInfo, nullptr, &texture->view_), "vkCreateImageView");
    // A framebuffer attachment must show exactly one mip level, so render targets get a second
    // view of level 0 beside the one that spans all levels. Other textures keep attachmentView_
    // null and cannot be given a framebuffer.
    if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
        viewInfo.subresourceRange.levelCount = 1;
        check(vkd.vkCreateImageView(context->device, &viewInfo, nullptr, &texture->attachmentView_),
              "vkCreateImageView");
    }
    // Compressed images cannot be cleared; their first upload fills them.
    if (info.compressed) texture->state_.store(State::undefined);
    return texture;
}

// No memory is allocated or counted here, so allocatedSize stays 0. Starting as undefined makes
// prepare move the image to the general layout without clearing it.
std::unique_ptr<VulkanTexture> VulkanTexture::wrap(std::shared_ptr<VulkanContext> context, VkImage image,
                                                   const TextureDescriptor& descriptor) {
    std::unique_ptr<VulkanTexture> texture(new VulkanTexture(context, descriptor));
    // The destructor then leaves the image to its owner but still destroys the views made below.
    texture->owned_ = false;
    texture->image_ = image;
    texture->format_ = vulkanFormat(descriptor.pixelFormat);
    texture->state_.store(State::undefined);
    VkImageViewCreateInfo viewInfo = structure<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = texture->format_;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(context->vkd.vkCreateImageView(context->device, &viewInfo, nullptr, &texture->view_), "vkCreateImageView");
    // The same single-level view is made twice, since the destructor destroys view_ and
    // attachmentView_ separately and one shared handle would be destroyed twice.
    check(context->vkd.vkCreateImageView(context->device, &viewInfo, nullptr, &texture->attachmentView_),
          "vkCreateImageView");
    return texture;
}

// Users go before what they use: framebuffer, views, image, memory. Handles that were never made
// are null and skipped, which make relies on when it gives up halfway. Vulkan requires that no
// pending command buffer still uses any of them.
VulkanTexture::~VulkanTexture() {
    const DeviceFunctions& vkd = context_->vkd;
    const VkDevice device = context_->device;
    if (framebuffer_) vkd.vkDestroyFramebuffer(device, framebuffer_, nullptr);
    if (attachmentView_) vkd.vkDestroyImageView(device, attachmentView_, nullptr);
    if (view_) vkd.vkDestroyImageView(device, view_, nullptr);
    if (owned_ && image_) vkd.vkDestroyImage(device, image_, nullptr);
    if (memory_) vkd.vkFreeMemory(device, memory_, nullptr);
}

// The render pass matters only on the first call; later calls get the same framebuffer whatever
// they pass, so each pass used with a texture must be compatible with the first. The lock keeps
// two threads from each making one.
VkFramebuffer VulkanTexture::framebuffer(VkRenderPass renderPass) {
    std::lock_guard lock(framebufferMutex_);
    if (!framebuffer_) {
        VkFramebufferCreateInfo info = structure<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        info.renderPass = renderPass;
        info.attachmentCount = 1;
        info.pAttachments = &attachmentView_;
        info.width = descriptor_.width;
        info.height = descriptor_.height;
        info.layers = 1;
        check(context_->vkd.vkCreateFramebuffer(context_->device, &info, nullptr, &framebuffer_),
              "vkCreateFramebuffer");
    }
    return framebuffer_;
}

// Covers all mip levels at once, so the levels of an image never differ in layout. A `from` of
// VK_IMAGE_LAYOUT_UNDEFINED lets the driver throw the contents away.
void VulkanTexture::recordTransition(VkCommandBuffer commands, VkImageLayout from, VkImageLayout to) const {
    VkImageMemoryBarrier barrier = structure<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored on both sides: the image changes layout but not its owning queue family.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image_;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    context_->vkd.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                       0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void VulkanTexture::prepare(VkCommandBuffer commands) {
    // The exchange lets just one caller see the old state, so the transition is recorded once even
    // when two threads arrive together. The state turns ready at recording, not at execution, so
    // the command buffer that received the transition must run before others that use the image.
    const State state = state_.exchange(State::ready);
    if (state == State::ready) return;
    recordTransition(commands, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    // A new rgba8Unorm texture reads as 0, 0, 0, 0 until something is written. Compressed and
    // wrapped images start as undefined and skip the clear.
    if (state == State::unfilled) {
        const VkClearColorValue zero{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
        context_->vkd.vkCmdClearColorImage(commands, image_, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
        // The clear is a transfer write, so what is recorded next must wait for it.
        fullBarrier(context_->vkd, commands);
    }
}

void VulkanTexture::recordPresentLayout(VkCommandBuffer commands) {
    // An image nobody has drawn to is not yet in the general layout, which the transition below
    // names as its starting point.
    prepare(commands);
    recordTransition(commands, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // The next prepare starts again from an undefined layout, so the presented contents are not
    // kept.
    state_.store(State::undefined);
}

namespace {

// Where a region's block rows lie in a tightly packed copy.
struct TightRows {
    std::uint64_t rowBytes;
    std::uint64_t rows;
};

// Rows are counted in blocks for compressed formats: a 64 by 64 bc1Rgba region has 16 rows of 16
// blocks at 8 bytes, so 128 bytes a row. For rgba8Unorm, a 10 by 4 region has 4 rows of 40 bytes.
TightRows tightRows(PixelFormat format, const Region& region) {
    return {bytesPerRow(format, region.size.width), blockRows(format, region.size.height)};
}

VkBufferImageCopy imageCopy(const Region& region, std::uint32_t level) {
    // The zeroed bufferRowLength and bufferImageHeight tell Vulkan that the buffer is tightly
    // packed to the extent, which is why write and read repack rows through TightRows.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    copy.imageOffset = {static_cast<std::int32_t>(region.origin.x), static_cast<std::int32_t>(region.origin.y), 0};
    copy.imageExtent = {region.size.width, region.size.height, 1};
    return copy;
}

}  // namespace

// The caller's rows may be padded, so they are packed into the staging buffer before the copy.
// `bytes` must reach to the end of the last row, (rows - 1) * bytesPerRow + rowBytes; nothing here
// checks it.
void VulkanTexture::write(const Region& region, std::uint32_t level, std::span<const std::uint8_t> bytes,
                          std::uint64_t bytesPerRow) {
    const TightRows tight = tightRows(descriptor_.pixelFormat, region);
    // Vulkan forbids buffers of size 0, and the floor of 4 also rounds up tiny uploads, such as
    // one r8Unorm texel of 1 byte.
    OwnedBuffer staging = context_->makeHostBuffer(std::max<std::uint64_t>(tight.rows * tight.rowBytes, 4),
                                                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!staging.buffer) throw ValidationError("replaceRegion: the device is out of memory for the upload");
    // Frees the staging buffer on each way out, exceptions included. It goes as soon as the method
    // ends, so runNow must not return before the device has finished the copy.
    struct Release {
        VulkanContext& context;
        OwnedBuffer& buffer;
        ~Release() { context.destroy(buffer); }
    } release{*context_, staging};
    for (std::uint64_t row = 0; row < tight.rows; ++row) {
        // With 40 tight bytes and a stride of 64, row 2 is read from offset 128 and lands at 80.
        std::memcpy(staging.mapped + row * tight.rowBytes, bytes.data() + row * bytesPerRow, tight.rowBytes);
    }
    context_->runNow([&](VkCommandBuffer commands) {
        // A new uncompressed image is cleared here before the copy, so texels outside the region
        // read as zero.
        prepare(commands);
        fullBarrier(context_->vkd, commands);
        const VkBufferImageCopy copy = imageCopy(region, level);
        context_->vkd.vkCmdCopyBufferToImage(commands, staging.buffer, image_, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
        fullBarrier(context_->vkd, commands);
    });
}

// The reverse of write: the device fills the staging buffer, then the rows are spread out to the
// caller's stride. Padding between rowBytes and bytesPerRow is left untouched.
void VulkanTexture::read(std::span<std::uint8_t> bytes, std::uint64_t bytesPerRow, const Region& region,
                         std::uint32_t level) const {
    const TightRows tight = tightRows(descriptor_.pixelFormat, region);
    OwnedBuffer staging = context_->makeHostBuffer(std::max<std::uint64_t>(tight.rows * tight.rowBytes, 4),
                                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!staging.buffer) throw ValidationError("getBytes: the device is out of memory for the read-back");
    struct Release {
        VulkanContext& context;
        OwnedBuffer& buffer;
        ~Release() { context.destroy(buffer); }
    } release{*context_, staging};
    // Reading a texture that was never used still has to prepare it, which changes state_ and
    // records a clear, though the caller sees no change in contents.
    auto* self = const_cast<VulkanTexture*>(this);
    context_->runNow([&](VkCommandBuffer commands) {
        self->prepare(commands);
        fullBarrier(context_->vkd, commands);
        const VkBufferImageCopy copy = imageCopy(region, level);
        context_->vkd.vkCmdCopyImageToBuffer(commands, image_, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &copy);
        // Makes the copied bytes visible to the host, which reads them from the mapping below.
        fullBarrier(context_->vkd, commands);
    });
    for (std::uint64_t row = 0; row < tight.rows; ++row) {
        std::memcpy(bytes.data() + row * bytesPerRow, staging.mapped + row * tight.rowBytes, tight.rowBytes);
    }
}

// Follows the same steps as VulkanTexture::make, but each failure is a plain null without a
// reason. `length` must not be 0, which Vulkan forbids for a buffer.
std::unique_ptr<VulkanBuffer> VulkanBuffer::make(std::shared_ptr<VulkanContext> context, std::uint64_t length,
                                                 const std::function<bool(std::uint64_t)>& reserve) {
    std::unique_ptr<VulkanBuffer> made(new VulkanBuffer(context));
    const DeviceFunctions& vkd = context->vkd;
    VkBufferCreateInfo info = structure<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = length;
    // Usage is fixed at creation and the caller states none, so each buffer can serve as vertex,
    // index, storage or copy data.
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                 VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkd.vkCreateBuffer(context->device, &info, nullptr, &made->buffer_) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements requirements;
    vkd.vkGetBufferMemoryRequirements(context->device, made->buffer_, &requirements);
    if (!reserve(requirements.size)) return nullptr;
    VkMemoryAllocateInfo allocate = structure<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    // Host-coherent memory is asked for so that CPU writes reach the device without
    // vkFlushMappedMemoryRanges.
    allocate.memoryTypeIndex = context->memoryType(
        requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    void* mapped = nullptr;
    if (allocate.memoryTypeIndex == UINT32_MAX ||
        vkd.vkAllocateMemory(context->device, &allocate, nullptr, &made->memory_) != VK_SUCCESS ||
        vkd.vkBindBufferMemory(context->device, made->buffer_, made->memory_, 0) != VK_SUCCESS ||
        vkd.vkMapMemory(context->device, made->memory_, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        return nullptr;
    }
    // The mapping is kept until the memory is freed, which also unmaps it.
    made->mapped_ = static_cast<std::uint8_t*>(mapped);
    made->length_ = length;
    made->allocated_ = requirements.size;
    // Fresh device memory has undefined contents. Only the requested length is cleared, not the
    // driver's padding beyond it.
    std::memset(made->mapped_, 0, static_cast<std::size_t>(length));
    return made;
}

VulkanBuffer::~VulkanBuffer() {
    if (buffer_) context_->vkd.vkDestroyBuffer(context_->device, buffer_, nullptr);
    if (memory_) context_->vkd.vkFreeMemory(context_->device, memory_, nullptr);
}

}  // namespace vorlith::platform::gpu::vulkan
