/*
 * Checks sniffing, size reading and decoding on pictures encoded within the tests, so the expected
 * pixels are known from the input. PNG results are compared byte for byte, JPEG results within a
 * few steps because the format is lossy. Damaged files and headers that claim too much must end in
 * ImageError.
 */
#include "platform/image/ImageDecoder.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageError.h"
#include "platform/image/JpegDecoder.h"
#include "testing/ByteWriter.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorlith::platform {
namespace {

using testing::encodeJpeg;
using testing::encodePng;
using testing::JpegLayout;

// Interleaved samples that differ by column, row and channel, so swapped axes or channels would
// show. Sums wrap at 256: x = 5, y = 3, c = 2 gives 200 + 21 + 120 = 341, stored as 85.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height, int channels) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) pixels.push_back(static_cast<std::uint8_t>(x * 40 + y * 7 + c * 60));
    return pixels;
}

// A PNG signature and IHDR that claim a size; nothing after them.
std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    // The sides are written one byte at a time because PNG stores them with the highest byte
    // first: 100000 is 0x000186A0 and goes out as 00 01 86 A0.
    vorlith::testing::ByteWriter png;
    png.raw(std::string_view("\x89PNG\r\n\x1A\n", 8))  // signature
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(13)                         // IHDR length, big-endian
        .raw(std::string_view("IHDR"))  // chunk type
        .u8(width >> 24)
        .u8(width >> 16)
        .u8(width >> 8)
        .u8(width)  // width, big-endian
        .u8(height >> 24)
        .u8(height >> 16)
        .u8(height >> 8)
        .u8(height)  // height, big-endian
        .u8(8)
        .u8(6)
        .u8(0)
        .u8(0)
        .u8(0)    // depth 8, RGBA, no interlace
        .u32(0);  // CRC (not checked by sniffing)
    return png.bytes();
}

// PNG is lossless, so all bytes must come back, alpha included. The gradient's fourth channel
// gives partly transparent pixels, whose colours would change if the decoder premultiplied them.
TEST(ImageDecoderTests, PngRoundTripsExactly) {
    const auto rgba = gradient(5, 3, 4);
    const auto file = encodePng(rgba, 5, 3);
    EXPECT_EQ(ImageDecoder::sniff(file), EncodedImageFormat::png);
    EXPECT_EQ(ImageDecoder::readSize(file), (ImageSize{5, 3}));
    const RgbaImage image = ImageDecoder::decode(file);
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 3);
    EXPECT_EQ(image.alpha(), RgbaImage::Alpha::straight);
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels().begin(), image.pixels().end()), rgba);
}

TEST(ImageDecoderTests, JpegDecodesToOpaqueRgbaOfTheRightSize) {
    // Three samples per pixel, all 200: a flat grey that lossy compression hardly alters, so a
    // tolerance of 2 is enough below.
    std::vector<std::uint8_t> rgb(16 * 8 * 3, 200);
    const auto file = encodeJpeg(rgb, 16, 8);
    EXPECT_EQ(ImageDecoder::sniff(file), EncodedImageFormat::jpeg);
    EXPECT_EQ(ImageDecoder::readSize(file), (ImageSize{16, 8}));
    const RgbaImage image = ImageDecoder::decode(file);
    ASSERT_EQ(image.width(), 16);
    ASSERT_EQ(image.height(), 8);
    // Steps one RGBA pixel at a time; `i` is its red byte and `i + 3` its alpha, which the decoder
    // has to supply since a JPEG stores none.
    for (std::size_t i = 0; i < image.pixels().size(); i += 4) {
        EXPECT_NEAR(image.pixels()[i], 200, 2);
        EXPECT_EQ(image.pixels()[i + 3], 255);
    }
}

// Every colour model and layout libjpeg writes comes out as opaque RGBA, whole and halved
// while decoding: the picture's left part in one colour, the rest in another, checked at the
// four corners, where odd sides and partial blocks end.
TEST(ImageDecoderTests, JpegColourModelsAndLayoutsDecodeToOpaqueRgbaWholeAndHalved) {
    struct Colour {
        std::vector<std::uint8_t> samples;  // as the layout's input takes them
        std::uint8_t r, g, b;               // as decoded
    };
    const Colour red{{200, 40, 40}, 200, 40, 40};
    const Colour blue{{30, 60, 220}, 30, 60, 220};
    // Inks: each colour is its ink's value times black's, over 255.
    const Colour brownInk{{200, 100, 50, 150}, 118, 59, 29};
    // 60 × 200 / 255 is about 47, and 255 × 200 / 255 is 200, which gives 47, 200, 200.
    const Colour tealInk{{60, 255, 255, 200}, 47, 200, 200};
    // In the layouts with two colour spaces the first is that of the samples passed in and the
    // second the one stored. Neither 37 × 21 nor 33 × 17 is a multiple of 8, so the last block in
    // each direction is only partly used.
    const struct {
        const char* name;
        JpegLayout layout;
        std::uint32_t width, height;
        Colour left, right;
    } cases[] = {
        {"grey", {JCS_GRAYSCALE, JCS_GRAYSCALE}, 37, 21, {{40}, 40, 40, 40}, {{210}, 210, 210, 210}},
        {"inks stored as CMYK", {JCS_CMYK, JCS_CMYK}, 37, 21, brownInk, tealInk},
        {"inks stored as YCCK", {JCS_CMYK, JCS_YCCK}, 37, 21, brownInk, tealInk},
        {"progressive 4:2:0", {.progressive = true}, 37, 21, red, blue},
        {"restart marker after every MCU", {.restartInterval = 1}, 37, 21, red, blue},
        {"odd sides, 4:2:0", {}, 33, 17, red, blue},
        {"odd sides, 4:2:2", {.verticalSampling = 1}, 33, 17, red, blue},
        {"odd sides, 4:4:4", {.horizontalSampling = 1, .verticalSampling = 1}, 33, 17, red, blue},
        {"RGB stored as RGB", {JCS_RGB, JCS_RGB}, 33, 17, red, blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> samples;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // For a width of 37 the colours meet at 37 / 2 = 18: columns 0 to 17 are left, 18
                // to 36 right. That keeps the edge, where compression blurs most, away from the
                // corners checked below.
                const auto& colour = x < c.width / 2 ? c.left.samples : c.right.samples;
                samples.insert(samples.end(), colour.begin(), colour.end());
            }
        const auto file = encodeJpeg(samples, c.width, c.height, c.layout);
        for (int factor : {1, 2}) {
            SCOPED_TRACE(factor);
            std::optional<RgbaImage> decoded;
            // The limit of 1000 is far above these sides, so only the factor affects the size.
            ASSERT_NO_THROW(decoded = JpegDecoder::decodeReduced(file, 1000, factor));
            const RgbaImage& image = *decoded;
            // Reduced sides round up: 37 × 21 halved is 19 × 11, since (37 + 1) / 2 = 19 and (21 +
            // 1) / 2 = 11. Rounding down would lose the last partial column and row.
            ASSERT_EQ(image.width(), (c.width + factor - 1) / factor);
            ASSERT_EQ(image.height(), (c.height + factor - 1) / factor);
            for (const std::int64_t y : {std::int64_t{0}, image.height() - 1})
                for (const std::int64_t x : {std::int64_t{0}, image.width() - 1}) {
                    // The colour depends on the column alone, so the top and bottom corners of a
                    // side share one expectation.
                    const Colour& expected = x == 0 ? c.left : c.right;
                    const auto pixel = image.row(y).subspan(static_cast<std::size_t>(x) * 4, 4);
                    EXPECT_NEAR(pixel[0], expected.r, 3) << x << "," << y;
                    EXPECT_NEAR(pixel[1], expected.g, 3) << x << "," << y;
                    EXPECT_NEAR(pixel[2], expected.b, 3) << x << "," << y;
                    EXPECT_EQ(pixel[3], 255) << x << "," << y;
                }
        }
    }
}

// libjpeg's default error handler exits the process on a fatal error, so these cases also prove
// that decoding replaces that with an exception. A crash or exit would end the whole test run
// here.
TEST(ImageDecoderTests, BrokenFilesThrowInsteadOfEndingTheProcess) {
    const auto png = encodePng(gradient(8, 8, 4), 8, 8);
    const auto jpeg = encodeJpeg(gradient(32, 32, 3), 32, 32);
    std::vector<std::uint8_t> corruptPng = png;
    corruptPng[corruptPng.size() / 2] ^= 0xFF;  // inside the image data: CRC and inflate fail
    // The table covers different depths of failure, from bytes of no known format, which fail at
    // the sniff, to files whose start is intact and whose data is cut or altered.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"truncated PNG", std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
        {"corrupt PNG", corruptPng},
        {"truncated JPEG", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
        {"JPEG marker only", {0xFF, 0xD8, 0xFF}},
        {"no image", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)ImageDecoder::decode(c.bytes), ImageError);
    }
}

TEST(ImageDecoderTests, SidesAboveTheLimitAreRefusedFromTheHeader) {
    const auto file = encodePng(gradient(40, 2, 4), 40, 2);
    // One side over the limit is enough: the width of 40 exceeds 32 although the height is 2. The
    // next line shows that a side equal to the limit is accepted.
    EXPECT_THROW((void)ImageDecoder::decode(file, 32), ImageError);
    EXPECT_EQ(ImageDecoder::decode(file, 40).width(), 40);
    // A header claiming 100000 × 100000 pixels fails before any pixel memory is taken.
    const auto bomb = pngHeaderClaiming(100000, 100000);
    // readSize reports what the header claims without judging it. Only decode applies the limit,
    // here the default of 16384.
    EXPECT_EQ(ImageDecoder::readSize(bomb), (ImageSize{100000, 100000}));
    EXPECT_THROW((void)ImageDecoder::decode(bomb), ImageError);
}

}  // namespace
}  // namespace vorlith::platform
