/*
 * Checks the half-float conversion, the byte layout of the uncompressed formats and the size
 * arithmetic for levels. Encoded bytes are compared exactly, while decoded colours get a tolerance
 * because storing them loses precision. The expected bytes of 16-bit and 32-bit words are written
 * low byte first, so they hold on a little-endian host.
 */
#include "platform/gpu/HalfFloat.h"
#include "platform/gpu/PixelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vorlith::platform::gpu {
namespace {

// A half has ten fraction bits, so neighbours just above 1 differ by 1/1024 and an odd multiple of
// 1/2048 is a tie. In the same way 65520 lies midway between 65504 and 65536, the next step, which
// is out of range.
TEST(HalfFloat, ConvertsExactValuesRoundsTiesToEvenAndKeepsSpecials) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},  // rounds up to infinity
        {1e6f, 0x7C00},
        {5.9604645e-8f, 0x0001},       // smallest subnormal
        {2.98e-8f, 0x0000},            // just below half of it
        {1.0f + 1.0f / 2048, 0x3C00},  // tie, stays even
        {1.0f + 3.0f / 2048, 0x3C02},  // tie, rounds to even upwards
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(halfFromFloat(c.value), c.bits) << c.value;
    }
    // NaN compares unequal to itself, so this asks for the property and not for a particular bit
    // pattern.
    EXPECT_TRUE(std::isnan(floatFromHalf(halfFromFloat(std::numeric_limits<float>::quiet_NaN()))));
    // 0x7C00 is infinity, so the loop covers zero, the subnormals and the normal values below it.
    for (std::uint32_t bits = 0; bits < 0x7C00; ++bits) {  // every finite positive half survives a round trip
        ASSERT_EQ(halfFromFloat(floatFromHalf(static_cast<std::uint16_t>(bits))), bits);
    }
}

TEST(PixelFormat, EncodesAndDecodesEveryStoredFormat) {
    struct Case {
        PixelFormat format;
        Color4 colour;
        std::vector<std::uint8_t> bytes;
    };
    // The four channels differ, so swapping any two of them changes the expected bytes.
    const Color4 colour{1.0f, 0.5f, 0.0f, 0.25f};
    const Case cases[] = {
        {PixelFormat::r8Unorm, colour, {255}},
        {PixelFormat::rg8Unorm, colour, {255, 128}},
        {PixelFormat::rgba8Unorm, colour, {255, 128, 0, 64}},
        {PixelFormat::bgra8Unorm, colour, {0, 128, 255, 64}},
        {PixelFormat::rgba8UnormSrgb, colour, {255, 188, 0, 64}},  // 0.5 linear is 188 in sRGB
        {PixelFormat::bgra8UnormSrgb, colour, {0, 188, 255, 64}},
        {PixelFormat::r16Float, colour, {0x00, 0x3C}},
        {PixelFormat::rg16Float, colour, {0x00, 0x3C, 0x00, 0x38}},
        {PixelFormat::rgba16Float, colour, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x34}},
        // 10-bit extended range: 0 -> 384, 1 -> 894, 0.25 -> 512, shifted into the top bits.
        {PixelFormat::bgra10XrSrgb, colour, {0x00, 0x60, 0xC0, 0xBD, 0x80, 0xDF, 0x00, 0x80}},
        // blue 384 | green 759 << 10 | red 894 << 20
        {PixelFormat::bgr10XrSrgb, colour, {0x80, 0xDD, 0xEB, 0x37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.format)));
        std::vector<std::uint8_t> bytes(pixelFormatInfo(c.format)->bytesPerBlock);
        encodePixel(c.format, c.colour, bytes);
        EXPECT_EQ(bytes, c.bytes);
        const Color4 decoded = decodePixel(c.format, bytes);
        EXPECT_NEAR(decoded.red, 1.0f, 0.01f);
        const auto info = pixelFormatInfo(c.format);
        // The two formats left out here store red alone, so green decodes as 0.
        if (c.format != PixelFormat::r8Unorm && c.format != PixelFormat::r16Float) {
            EXPECT_NEAR(decoded.green, 0.5f, 0.01f);
        }
        // Formats below four bytes store no alpha, and the two named here fill their four bytes
        // without it; all of these decode alpha as 1.
        if (info->bytesPerBlock >= 4 && c.format != PixelFormat::rg16Float && c.format != PixelFormat::bgr10XrSrgb) {
            EXPECT_NEAR(decoded.alpha, 0.25f, 0.01f);
        }
    }
}

TEST(PixelFormat, ClampsOutOfRangeValuesAndFillsMissingChannels) {
    std::vector<std::uint8_t> bytes(4);
    encodePixel(PixelFormat::rgba8Unorm, {2.0f, -1.0f, std::nanf(""), 1.0f}, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    std::vector<std::uint8_t> red(1, 51);
    // 51 / 255 is exactly one fifth, so the division rounds to the same float as 0.2f and equality
    // holds.
    EXPECT_EQ(decodePixel(PixelFormat::r8Unorm, red), (Color4{0.2f, 0, 0, 1}));
}

TEST(PixelFormat, SizesLevelsOfBlockCompressedAndPlainFormats) {
    EXPECT_EQ(levelByteCount(PixelFormat::bc1Rgba, 5, 5), 2u * 2u * 8u);
    // A height of 1 still takes a full row of blocks: one bc3 block, 16 bytes.
    EXPECT_EQ(levelByteCount(PixelFormat::bc3Rgba, 4, 1), 16u);
    EXPECT_EQ(levelByteCount(PixelFormat::rgba16Float, 3, 2), 48u);
    EXPECT_EQ(pixelFormatInfo(static_cast<PixelFormat>(999)), nullptr);
}

}  // namespace
}  // namespace vorlith::platform::gpu
