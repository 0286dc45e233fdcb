#include "platform/image/ImageDecoder.h"

#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/image/ImageError.h"
#include "testing/ByteWriter.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

using testing::encodeJpeg;
using testing::encodePng;

std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height, int channels) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) pixels.push_back(static_cast<std::uint8_t>(x * 40 + y * 7 + c * 60));
    return pixels;
}

// A PNG signature and IHDR that claim a size; nothing after them.
std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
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
    std::vector<std::uint8_t> rgb(16 * 8 * 3, 200);
    const auto file = encodeJpeg(rgb, 16, 8);
    EXPECT_EQ(ImageDecoder::sniff(file), EncodedImageFormat::jpeg);
    EXPECT_EQ(ImageDecoder::readSize(file), (ImageSize{16, 8}));
    const RgbaImage image = ImageDecoder::decode(file);
    ASSERT_EQ(image.width(), 16);
    ASSERT_EQ(image.height(), 8);
    for (std::size_t i = 0; i < image.pixels().size(); i += 4) {
        EXPECT_NEAR(image.pixels()[i], 200, 2);
        EXPECT_EQ(image.pixels()[i + 3], 255);
    }
}

TEST(ImageDecoderTests, BrokenFilesThrowInsteadOfEndingTheProcess) {
    const auto png = encodePng(gradient(8, 8, 4), 8, 8);
    const auto jpeg = encodeJpeg(gradient(32, 32, 3), 32, 32);
    std::vector<std::uint8_t> corruptPng = png;
    corruptPng[corruptPng.size() / 2] ^= 0xFF;  // inside the image data: CRC and inflate fail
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
    EXPECT_THROW((void)ImageDecoder::decode(file, 32), ImageError);
    EXPECT_EQ(ImageDecoder::decode(file, 40).width(), 40);
    // A header claiming 100000 × 100000 pixels fails before any pixel memory is taken.
    const auto bomb = pngHeaderClaiming(100000, 100000);
    EXPECT_EQ(ImageDecoder::readSize(bomb), (ImageSize{100000, 100000}));
    EXPECT_THROW((void)ImageDecoder::decode(bomb), ImageError);
}

}  // namespace
}  // namespace vorlith::platform
