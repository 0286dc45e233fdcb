/*
 * Describes each stored pixel format by a constant record and converts single pixels between
 * linear colours and stored bytes. Size calculations count in blocks, where an uncompressed pixel
 * is a block of side 1, so one formula serves all formats. Encoding applies the sRGB curve to the
 * colour channels where the format asks for it, then quantises and packs; decoding undoes these
 * steps in reverse order. Alpha stays linear throughout. Callers must pass a known format, and for
 * pixel conversion an uncompressed one with a span of exactly one pixel.
 */
#include "platform/gpu/PixelFormat.h"

#include "platform/gpu/HalfFloat.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace vorlith::platform::gpu {
namespace {

// The values are, in order, name, bytes per block, block side, compressed, srgb and renderable.
// The records have static storage, so the pointers that pixelFormatInfo hands out stay valid.
constexpr PixelFormatInfo r8Info{"r8Unorm", 1, 1, false, false, true};
constexpr PixelFormatInfo r16fInfo{"r16Float", 2, 1, false, false, true};
constexpr PixelFormatInfo rg8Info{"rg8Unorm", 2, 1, false, false, true};
constexpr PixelFormatInfo rg16fInfo{"rg16Float", 4, 1, false, false, true};
constexpr PixelFormatInfo rgba8Info{"rgba8Unorm", 4, 1, false, false, true};
constexpr PixelFormatInfo rgba8SrgbInfo{"rgba8Unorm_srgb", 4, 1, false, true, true};
constexpr PixelFormatInfo bgra8Info{"bgra8Unorm", 4, 1, false, false, true};
constexpr PixelFormatInfo bgra8SrgbInfo{"bgra8Unorm_srgb", 4, 1, false, true, true};
constexpr PixelFormatInfo rgba16fInfo{"rgba16Float", 8, 1, false, false, true};
constexpr PixelFormatInfo bc1Info{"bc1_rgba", 8, 4, true, false, false};
constexpr PixelFormatInfo bc2Info{"bc2_rgba", 16, 4, true, false, false};
constexpr PixelFormatInfo bc3Info{"bc3_rgba", 16, 4, true, false, false};
constexpr PixelFormatInfo bgra10XrSrgbInfo{"bgra10_xr_srgb", 8, 1, false, true, true};
constexpr PixelFormatInfo bgr10XrSrgbInfo{"bgr10_xr_srgb", 4, 1, false, true, true};

std::uint8_t unorm8(float value) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 255;
    // The two tests above keep the product between 0 and 255, so the cast cannot wrap. lround
    // takes halves away from zero: 0.5 gives 127.5 and is stored as 128.
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

float fromUnorm8(std::uint8_t value) { return static_cast<float>(value) / 255.0f; }

// These are the values of the stored codes 0 and 1023, about -0.753 and 1.253.
constexpr float xrMinimum = -384.0f / 510.0f;
constexpr float xrMaximum = (1023.0f - 384.0f) / 510.0f;

std::uint32_t xr10(float value) {
    // NaN has to go first, because clamp would pass it through and lround has no defined result
    // for it.
    if (std::isnan(value)) value = 0;
    const float clamped = std::clamp(value, xrMinimum, xrMaximum);
    // Clamping keeps the result within 0 to 1023, so packed neighbours cannot overlap. Examples: 0
    // gives 384, 1 gives 894, and 0.25 gives 511.5, which rounds to 512.
    return static_cast<std::uint32_t>(std::lround(clamped * 510.0f + 384.0f));
}

// The mask lets callers pass a packed word that is merely shifted, with the bits of higher
// channels still in place.
float fromXr10(std::uint32_t stored) { return (static_cast<float>(stored & 0x3FFu) - 384.0f) / 510.0f; }

// Extended-range sRGB mirrors the curve for negative values.
float xrSrgbEncode(float linear) { return linear < 0 ? -srgbFromLinear(-linear) : srgbFromLinear(linear); }
// The sign is taken off and put back because linearFromSrgb returns 0 for negative input.
float xrSrgbDecode(float encoded) { return encoded < 0 ? -linearFromSrgb(-encoded) : linearFromSrgb(encoded); }

// index counts channels, not bytes. memcpy is used because the span need not be aligned for 16-bit
// access; the bytes land in the host's order.
void putHalf(std::span<std::uint8_t> pixel, std::size_t index, float value) {
    const std::uint16_t bits = halfFromFloat(value);
    std::memcpy(pixel.data() + index * 2, &bits, 2);
}

float getHalf(std::span<const std::uint8_t> pixel, std::size_t index) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, pixel.data() + index * 2, 2);
    return floatFromHalf(bits);
}

// Values pass through unchanged for formats without sRGB, which leaves clamping to the quantiser
// that follows.
float encodedColour(bool srgb, float value) { return srgb ? srgbFromLinear(std::clamp(value, 0.0f, 1.0f)) : value; }
float decodedColour(bool srgb, float value) { return srgb ? linearFromSrgb(value) : value; }

}  // namespace

const PixelFormatInfo* pixelFormatInfo(PixelFormat format) {
    // There is no default case: a raw value cast to the enum without matching an enumerator, such
    // as 999, falls out of the switch and gives null, as invalid does.
    switch (format) {
        case PixelFormat::r8Unorm: return &r8Info;
        case PixelFormat::r16Float: return &r16fInfo;
        case PixelFormat::rg8Unorm: return &rg8Info;
        case PixelFormat::rg16Float: return &rg16fInfo;
        case PixelFormat::rgba8Unorm: return &rgba8Info;
        case PixelFormat::rgba8UnormSrgb: return &rgba8SrgbInfo;
        case PixelFormat::bgra8Unorm: return &bgra8Info;
        case PixelFormat::bgra8UnormSrgb: return &bgra8SrgbInfo;
        case PixelFormat::rgba16Float: return &rgba16fInfo;
        case PixelFormat::bc1Rgba: return &bc1Info;
        case PixelFormat::bc2Rgba: return &bc2Info;
        case PixelFormat::bc3Rgba: return &bc3Info;
        case PixelFormat::bgra10XrSrgb: return &bgra10XrSrgbInfo;
        case PixelFormat::bgr10XrSrgb: return &bgr10XrSrgbInfo;
        case PixelFormat::invalid: break;
    }
    return nullptr;
}

std::string_view toString(PixelFormat format) {
    const PixelFormatInfo* info = pixelFormatInfo(format);
    return info ? info->name : "invalid";
}

std::uint64_t bytesPerRow(PixelFormat format, std::uint32_t width) {
    const PixelFormatInfo* info = pixelFormatInfo(format);
    assert(info);
    // Rounds up to whole blocks before multiplying. A bc1 row of width 5 is (5 + 3) / 4 = 2
    // blocks, or 16 bytes. Widening to 64 bits comes first so that the addition cannot wrap for
    // widths near the 32-bit limit.
    return (static_cast<std::uint64_t>(width) + info->blockSide - 1) / info->blockSide * info->bytesPerBlock;
}

std::uint64_t blockRows(PixelFormat format, std::uint32_t height) {
    const PixelFormatInfo* info = pixelFormatInfo(format);
    assert(info);
    return (static_cast<std::uint64_t>(height) + info->blockSide - 1) / info->blockSide;
}

std::uint64_t levelByteCount(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // For bc1 at 5 by 5 this is 16 bytes times 2 block rows, 32 bytes in all.
    return bytesPerRow(format, width) * blockRows(format, height);
}

// Straight line near zero, power curve above it; 0.5 gives about 0.735. Negative input and NaN
// give 0. There is no upper clamp, and the extended-range formats rely on getting results above 1.
float srgbFromLinear(float linear) {
    if (!(linear > 0.0f)) return 0.0f;
    if (linear <= 0.0031308f) return linear * 12.92f;
    return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float linearFromSrgb(float encoded) {
    if (!(encoded > 0.0f)) return 0.0f;
    // This limit is the encoded value at which srgbFromLinear changes branch: 0.0031308 * 12.92 is
    // about 0.04045.
    if (encoded <= 0.04045f) return encoded / 12.92f;
    return std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

void encodePixel(PixelFormat format, const Color4& linear, std::span<std::uint8_t> pixel) {
    const PixelFormatInfo* info = pixelFormatInfo(format);
    assert(info && !info->compressed && pixel.size() == info->bytesPerBlock);
    const bool srgb = info->srgb;
    switch (format) {
        case PixelFormat::r8Unorm: pixel[0] = unorm8(linear.red); return;
        case PixelFormat::rg8Unorm:
            pixel[0] = unorm8(linear.red);
            pixel[1] = unorm8(linear.green);
            return;
        case PixelFormat::rgba8Unorm:
        case PixelFormat::rgba8UnormSrgb:
            pixel[0] = unorm8(encodedColour(srgb, linear.red));
            pixel[1] = unorm8(encodedColour(srgb, linear.green));
            pixel[2] = unorm8(encodedColour(srgb, linear.blue));
            pixel[3] = unorm8(linear.alpha);
            return;
        case PixelFormat::bgra8Unorm:
        case PixelFormat::bgra8UnormSrgb:
            // Blue is stored first and red third, the reverse of the rgba case; green and alpha
            // keep their places.
            pixel[0] = unorm8(encodedColour(srgb, linear.blue));
            pixel[1] = unorm8(encodedColour(srgb, linear.green));
            pixel[2] = unorm8(encodedColour(srgb, linear.red));
            pixel[3] = unorm8(linear.alpha);
            return;
        case PixelFormat::r16Float: putHalf(pixel, 0, linear.red); return;
        case PixelFormat::rg16Float:
            putHalf(pixel, 0, linear.red);
            putHalf(pixel, 1, linear.green);
            return;
        case PixelFormat::rgba16Float:
            putHalf(pixel, 0, linear.red);
            putHalf(pixel, 1, linear.green);
            putHalf(pixel, 2, linear.blue);
            putHalf(pixel, 3, linear.alpha);
            return;
        case PixelFormat::bgra10XrSrgb: {
            const std::uint32_t values[4] = {xr10(xrSrgbEncode(linear.blue)), xr10(xrSrgbEncode(linear.green)),
                                             xr10(xrSrgbEncode(linear.red)), xr10(linear.alpha)};
            for (std::size_t i = 0; i < 4; ++i) {
                // The ten bits move to bits 6-15 and the low six stay zero: 894 becomes 0xDF80.
                const auto word = static_cast<std::uint16_t>(values[i] << 6);
                std::memcpy(pixel.data() + i * 2, &word, 2);
            }
            return;
        }
        case PixelFormat::bgr10XrSrgb: {
            // Each value fits in ten bits, so the shifted parts do not overlap and the top two
            // bits remain zero. Alpha has no place in this word.
            const std::uint32_t word = xr10(xrSrgbEncode(linear.blue)) | (xr10(xrSrgbEncode(linear.green)) << 10) |
                                       (xr10(xrSrgbEncode(linear.red)) << 20);
            std::memcpy(pixel.data(), &word, 4);
            return;
        }
        // A compressed block covers 16 pixels, so there is no single pixel to write.
        case PixelFormat::bc1Rgba:
        case PixelFormat::bc2Rgba:
        case PixelFormat::bc3Rgba:
        case PixelFormat::invalid: break;
    }
    assert(false && "encodePixel of a format without pixels");
}

Color4 decodePixel(PixelFormat format, std::span<const std::uint8_t> pixel) {
    const PixelFormatInfo* info = pixelFormatInfo(format);
    assert(info && !info->compressed && pixel.size() == info->bytesPerBlock);
    const bool srgb = info->srgb;
    switch (format) {
        case PixelFormat::r8Unorm: return {fromUnorm8(pixel[0]), 0, 0, 1};
        case PixelFormat::rg8Unorm: return {fromUnorm8(pixel[0]), fromUnorm8(pixel[1]), 0, 1};
        case PixelFormat::rgba8Unorm:
        case PixelFormat::rgba8UnormSrgb:
            return {decodedColour(srgb, fromUnorm8(pixel[0])), decodedColour(srgb, fromUnorm8(pixel[1])),
                    decodedColour(srgb, fromUnorm8(pixel[2])), fromUnorm8(pixel[3])};
        case PixelFormat::bgra8Unorm:
        case PixelFormat::bgra8UnormSrgb:
            return {decodedColour(srgb, fromUnorm8(pixel[2])), decodedColour(srgb, fromUnorm8(pixel[1])),
                    decodedColour(srgb, fromUnorm8(pixel[0])), fromUnorm8(pixel[3])};
        case PixelFormat::r16Float: return {getHalf(pixel, 0), 0, 0, 1};
        case PixelFormat::rg16Float: return {getHalf(pixel, 0), getHalf(pixel, 1), 0, 1};
        case PixelFormat::rgba16Float:
            return {getHalf(pixel, 0), getHalf(pixel, 1), getHalf(pixel, 2), getHalf(pixel, 3)};
        case PixelFormat::bgra10XrSrgb: {
            std::uint32_t values[4] = {};
            for (std::size_t i = 0; i < 4; ++i) {
                std::uint16_t word = 0;
                std::memcpy(&word, pixel.data() + i * 2, 2);
                // Undoes the shift made by encodePixel; whatever the low six bits hold is ignored.
                values[i] = static_cast<std::uint32_t>(word >> 6);
            }
            return {xrSrgbDecode(fromXr10(values[2])), xrSrgbDecode(fromXr10(values[1])),
                    xrSrgbDecode(fromXr10(values[0])), fromXr10(values[3])};
        }
        case PixelFormat::bgr10XrSrgb: {
            std::uint32_t word = 0;
            std::memcpy(&word, pixel.data(), 4);
            // fromXr10 keeps only the low ten bits of each shifted word, so bits 30-31 do not
            // reach red.
            return {xrSrgbDecode(fromXr10(word >> 20)), xrSrgbDecode(fromXr10(word >> 10)),
                    xrSrgbDecode(fromXr10(word)), 1};
        }
        case PixelFormat::bc1Rgba:
        case PixelFormat::bc2Rgba:
        case PixelFormat::bc3Rgba:
        case PixelFormat::invalid: break;
    }
    assert(false && "decodePixel of a format without pixels");
    return {};
}

}  // namespace vorlith::platform::gpu
