/*
 * Lays linear Vulkan images over one block of host memory, so that the device works in the host's
 * own pixels. rowAlignment tells a caller how to space rows before it sets the block out; make
 * then creates an image for each offset, imports the block once and binds the images into it. Both
 * describe their images through linearImage, so the row pitch found for the probe comes from the
 * same tiling and usage as the real ones. The block must stay valid for as long as the object made
 * from it lives.
 */
#include "platform/gpu/vulkan/HostMemoryImages.h"

#include "platform/gpu/vulkan/VulkanTexture.h"

namespace vorlith::platform::gpu::vulkan {

namespace {

// The result points to external, which must outlive it; the callers therefore keep it in a local
// of their own.
VkImageCreateInfo linearImage(VkFormat format, std::uint32_t width, std::uint32_t height,
                              const VkExternalMemoryImageCreateInfo& external) {
    VkImageCreateInfo info = structure<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.pNext = &external;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Linear tiling is what gives the image rows at a pitch that can be asked for and compared
    // with the host's.
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                 VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

// An image bound to imported memory has to be created with the same handle type as the import, so
// this matches the type used in make.
VkExternalMemoryImageCreateInfo hostAllocation() {
    VkExternalMemoryImageCreateInfo external =
        structure<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    return external;
}

}  // namespace

// Creates an image of one pixel, without memory, and takes its row pitch as the alignment: if the
// device spaces that single row 256 bytes apart, the answer is 256. Where there is no import, no
// such format or no image, the answer is 4.
std::uint32_t HostMemoryImages::rowAlignment(const std::shared_ptr<VulkanDevice>& device, PixelFormat format) {
    const std::shared_ptr<VulkanContext>& context = device->context();
    const VkFormat vkFormat = vulkanFormat(format);
    if (!context->hostMemoryImport || vkFormat == VK_FORMAT_UNDEFINED) return 4;
    const VkExternalMemoryImageCreateInfo external = hostAllocation();
    const VkImageCreateInfo info = linearImage(vkFormat, 1, 1, external);
    VkImage image = VK_NULL_HANDLE;
    if (context->vkd.vkCreateImage(context->device, &info, nullptr, &image) != VK_SUCCESS) return 4;
    const VkImageSubresource level{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    context->vkd.vkGetImageSubresourceLayout(context->device, image, &level, &layout);
    context->vkd.vkDestroyImage(context->device, image, nullptr);
    const VkDeviceSize pitch = layout.rowPitch;
    // Takes only a power of two from 4 to 4096. 256 & 255 is 0 and passes; 12 & 11 is 8, so a
    // pitch of 12 gives 4. An answer that does not suit the device shows up in make, which
    // compares the real pitch with the stride.
    return pitch >= 4 && pitch <= 4096 && (pitch & (pitch - 1)) == 0 ? static_cast<std::uint32_t>(pitch) : 4;
}

std::unique_ptr<HostMemoryImages> HostMemoryImages::make(const std::shared_ptr<VulkanDevice>& device, void* memory,
                                                         std::uint64_t size, PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t stride,
                                                         const std::vector<std::uint64_t>& offsets,
                                                         std::string& problem) {
    const std::shared_ptr<VulkanContext>& context = device->context();
    const DeviceFunctions& vkd = context->vkd;
    if (!context->hostMemoryImport || !vkd.vkGetMemoryHostPointerPropertiesEXT) {
        problem = "the device takes no memory of the host's";
        return nullptr;
    }
    const VkFormat vkFormat = vulkanFormat(format);
    if (vkFormat == VK_FORMAT_UNDEFINED) {
        problem = "the device has no such pixel format";
        return nullptr;
    }
    VkMemoryHostPointerPropertiesEXT pointer =
        structure<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // Asks which memory types can hold an import of this pointer; the images narrow that set
    // further below.
    if (vkd.vkGetMemoryHostPointerPropertiesEXT(context->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                                memory, &pointer) != VK_SUCCESS) {
        problem = "the device cannot take this memory";
        return nullptr;
    }
    // From here on each early return destroys made, and its destructor clears away what exists so
    // far.
    std::unique_ptr<HostMemoryImages> made(new HostMemoryImages(context));
    std::uint32_t typeBits = pointer.memoryTypeBits;
    for (const std::uint64_t offset : offsets) {
        const VkExternalMemoryImageCreateInfo external = hostAllocation();
        const VkImageCreateInfo info = linearImage(vkFormat, width, height, external);
        VkImage image = VK_NULL_HANDLE;
        if (vkd.vkCreateImage(context->device, &info, nullptr, &image) != VK_SUCCESS) {
            problem = "the device makes no linear image of this size and format";
            return nullptr;
        }
        // Stored before the checks below, so that an image that fails them is destroyed too.
        made->images_.push_back(image);
        const VkImageSubresource level{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        vkd.vkGetImageSubresourceLayout(context->device, image, &level, &layout);
        VkMemoryRequirements requirements{};
        vkd.vkGetImageMemoryRequirements(context->device, image, &requirements);
        // The device chooses the pitch of a linear image, so the stride has to equal it: rows of
        // 400 bytes are refused where the device puts them 512 apart. An offset of zero puts the
        // first pixel exactly at the place asked for.
        if (layout.offset != 0 || layout.rowPitch != stride) {
            problem = "the device lays the image's rows out " + std::to_string(layout.rowPitch) + " bytes apart, not " +
                      std::to_string(stride);
            return nullptr;
        }
        // Zero is tested first because it would be a division by zero. With an alignment and image
        // size of 4096 in a block of 8192, offset 4096 just fits, while 6144 is not aligned.
        if (requirements.alignment == 0 || offset % requirements.alignment != 0 || offset + requirements.size > size) {
            problem = "the images do not fit the memory where the device needs them";
            return nullptr;
        }
        // All images share one allocation, so its type must suit the pointer and every image: 0110
        // and 0011 leave 0010.
        typeBits &= requirements.memoryTypeBits;
    }
    const std::uint32_t type = context->memoryType(typeBits, 0, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    if (type == UINT32_MAX) {
        problem = "the device has no memory type for images over this memory";
        return nullptr;
    }
    VkImportMemoryHostPointerInfoEXT import =
        structure<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = memory;
    VkMemoryAllocateInfo allocation = structure<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.pNext = &import;
    // The block is imported whole, so the offsets count from its start.
    allocation.allocationSize = size;
    allocation.memoryTypeIndex = type;
    if (vkd.vkAllocateMemory(context->device, &allocation, nullptr, &made->memory_) != VK_SUCCESS) {
        // The handle means nothing after a failure, and the destructor frees whatever is not null.
        made->memory_ = VK_NULL_HANDLE;
        problem = "the device could not take the memory";
        return nullptr;
    }
    TextureDescriptor descriptor = TextureDescriptor::texture2D(format, width, height, false);
    descriptor.usage = TextureUsage::renderTarget | TextureUsage::shaderRead;
    descriptor.storageMode = StorageMode::private_;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Each image gets its memory before it is wrapped, since Vulkan allows no view of an image
        // without memory. textures_ keeps the order of offsets, so both share an index.
        if (vkd.vkBindImageMemory(context->device, made->images_[i], made->memory_, offsets[i]) != VK_SUCCESS) {
            problem = "the device could not place an image over the memory";
            return nullptr;
        }
        made->textures_.push_back(std::make_shared<Texture>(
            device->core(), descriptor, VulkanTexture::wrap(context, made->images_[i], descriptor)));
    }
    return made;
}

// Goes from user to used: the textures over the images, then the images, then the memory they are
// bound to. It also runs on an object that make gave up halfway. A texture shared with others must
// not be used after this, as its image is gone.
HostMemoryImages::~HostMemoryImages() {
    textures_.clear();
    for (const VkImage image : images_) context_->vkd.vkDestroyImage(context_->device, image, nullptr);
    // Ends the import only; the block itself still belongs to the host.
    if (memory_) context_->vkd.vkFreeMemory(context_->device, memory_, nullptr);
}

void HostMemoryImages::markUndefined(std::size_t index) {
    // An index out of range throws from at. The cast holds because make gives each texture a
    // storage from VulkanTexture::wrap.
    static_cast<VulkanTexture*>(textures_.at(index)->storage())->markUndefined();
}

}  // namespace vorlith::platform::gpu::vulkan
