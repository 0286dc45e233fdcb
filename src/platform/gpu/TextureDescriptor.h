#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PixelFormat.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorlith::platform::gpu {

// The largest side of a texture, as on the Macs the scenes were made for.
inline constexpr std::uint32_t maxTextureSide = 16384;

// How to make a 2D texture. Defaults are Metal's: one level, shader-read, shared storage.
struct TextureDescriptor {
    PixelFormat pixelFormat = PixelFormat::rgba8Unorm;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t mipmapLevelCount = 1;
    TextureUsage usage = TextureUsage::shaderRead;
    StorageMode storageMode = StorageMode::shared;

    // `mipmapped` gives the full chain down to 1x1.
    static TextureDescriptor texture2D(PixelFormat format, std::uint32_t width, std::uint32_t height, bool mipmapped);
    bool operator==(const TextureDescriptor&) const = default;
};

// Levels of the full chain of a texture of that size (1 + floor(log2(largest side))).
std::uint32_t fullMipmapLevelCount(std::uint32_t width, std::uint32_t height);

// What is wrong with a descriptor, or nothing when a device can make it.
std::optional<std::string> textureDescriptorProblem(const TextureDescriptor& descriptor);

// Bytes of every level together, the texture's deterministic `allocatedSize`.
std::uint64_t textureByteCount(const TextureDescriptor& descriptor);

}  // namespace vorlith::platform::gpu
