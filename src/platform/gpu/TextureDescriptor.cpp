/*
 * Builds texture descriptors, checks them, and works out how many levels and bytes they stand for.
 * `textureDescriptorProblem` returns the first problem it finds as text, or nothing for a usable
 * descriptor, and the `Texture` constructors assert that there is none.
 */
#include "platform/gpu/TextureDescriptor.h"

#include "platform/gpu/CommandLog.h"

#include <algorithm>
#include <bit>

namespace vorlith::platform::gpu {

TextureDescriptor TextureDescriptor::texture2D(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                               bool mipmapped) {
    TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    // Fields not set here, such as usage and storage mode, keep the descriptor's defaults.
    descriptor.mipmapLevelCount = mipmapped ? fullMipmapLevelCount(width, height) : 1;
    return descriptor;
}

std::uint32_t fullMipmapLevelCount(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t side = std::max({width, height, 1u});
    // The bit width counts the halvings down to 1: 8x3 has 8 as its longer side and gives 4 levels
    // (8, 4, 2, 1). The floor of 1 above makes an empty size count as one level.
    return static_cast<std::uint32_t>(std::bit_width(side));
}

std::optional<std::string> textureDescriptorProblem(const TextureDescriptor& descriptor) {
    const PixelFormatInfo* info = pixelFormatInfo(descriptor.pixelFormat);
    if (!info) {
        return "unknown pixel format " + logNumber(static_cast<unsigned>(descriptor.pixelFormat));
    }
    if (descriptor.width < 1 || descriptor.height < 1 || descriptor.width > maxTextureSide ||
        descriptor.height > maxTextureSide) {
        return "texture size " + logNumber(descriptor.width) + "x" + logNumber(descriptor.height) + " is outside 1..." +
               logNumber(maxTextureSide);
    }
    // Worked out after the size check, so the limit in the message belongs to a valid size.
    const std::uint32_t fullCount = fullMipmapLevelCount(descriptor.width, descriptor.height);
    if (descriptor.mipmapLevelCount < 1 || descriptor.mipmapLevelCount > fullCount) {
        return "mipmap level count " + logNumber(descriptor.mipmapLevelCount) + " is outside 1..." +
               logNumber(fullCount);
    }
    // One bit outside the mask is enough to reject the usage, whatever known bits come with it.
    if (static_cast<std::uint32_t>(descriptor.usage) & ~0x17u) {
        return "unknown texture usage " + logNumber(static_cast<std::uint32_t>(descriptor.usage));
    }
    if (info->compressed && hasUsage(descriptor.usage, TextureUsage::renderTarget)) {
        return std::string("compressed format ") + std::string(info->name) + " cannot be a render target";
    }
    switch (descriptor.storageMode) {
        case StorageMode::shared:
        case StorageMode::managed:
        case StorageMode::private_: break;
        case StorageMode::memoryless: return "memoryless storage is not supported by this device";
        // Reached by numbers cast to the enum that match none of its named modes.
        default: return "unknown storage mode " + logNumber(static_cast<unsigned>(descriptor.storageMode));
    }
    return std::nullopt;
}

// Sums tightly packed levels: 4x4 with 4-byte pixels and 3 levels takes 64 + 16 + 4 = 84 bytes.
// The shifts stay below 32 for a descriptor that passed the check above, as a full chain has at
// most 32 levels.
std::uint64_t textureByteCount(const TextureDescriptor& descriptor) {
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < descriptor.mipmapLevelCount; ++level) {
        total += levelByteCount(descriptor.pixelFormat, std::max(1u, descriptor.width >> level),
                                std::max(1u, descriptor.height >> level));
    }
    return total;
}

}  // namespace vorlith::platform::gpu
