#pragma once

#include "platform/gpu/GpuTypes.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vorlith::platform::gpu {

// The pixel formats this device stores, with Metal's raw values.
enum class PixelFormat : std::uint16_t {
    invalid = 0,
    r8Unorm = 10,
    r16Float = 25,
    rg8Unorm = 30,
    rg16Float = 65,
    rgba8Unorm = 70,
    rgba8UnormSrgb = 71,
    bgra8Unorm = 80,
    bgra8UnormSrgb = 81,
    rgba16Float = 115,
    bc1Rgba = 130,
    bc2Rgba = 132,
    bc3Rgba = 134,
    // Extended range: 10-bit values v with v = (stored - 384) / 510, so [-0.75, 1.25].
    // The four-channel form keeps each value in the top bits of a 16-bit word (B, G, R, A);
    // the three-channel form packs blue in bits 0-9, green in 10-19 and red in 20-29.
    bgra10XrSrgb = 553,
    bgr10XrSrgb = 555,
};

struct PixelFormatInfo {
    std::string_view name;
    // Compressed formats store 4x4 blocks; the others "blocks" of one pixel.
    std::uint32_t bytesPerBlock = 0;
    std::uint32_t blockSide = 1;
    bool compressed = false;
    bool srgb = false;
    // May be a render pass attachment, a pipeline's colour format and a mipmap source.
    bool renderable = false;
};

// Null for a raw value this device does not know.
const PixelFormatInfo* pixelFormatInfo(PixelFormat format);
std::string_view toString(PixelFormat format);

// Bytes of one row of blocks and number of block rows of a level of that size.
std::uint64_t bytesPerRow(PixelFormat format, std::uint32_t width);
std::uint64_t blockRows(PixelFormat format, std::uint32_t height);
std::uint64_t levelByteCount(PixelFormat format, std::uint32_t width, std::uint32_t height);

// Writes one pixel of an uncompressed format from a linear colour, as a render target
// stores it: clamped to the format's range, sRGB-encoded when the format is sRGB, missing
// channels dropped. `pixel` holds exactly bytesPerBlock bytes.
void encodePixel(PixelFormat format, const Color4& linear, std::span<std::uint8_t> pixel);
// Reads one pixel as a sampler would: linear, missing colour channels 0 and alpha 1.
Color4 decodePixel(PixelFormat format, std::span<const std::uint8_t> pixel);

float srgbFromLinear(float linear);
float linearFromSrgb(float encoded);

}  // namespace vorlith::platform::gpu
