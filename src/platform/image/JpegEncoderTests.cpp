/*
 * Draws small pictures in memory, runs them through `JpegEncoder::encode` and judges the files by
 * their marker bytes, by their length or by decoding them again with `JpegDecoder`. The helpers
 * make the input: one flat colour where exact values matter, a gradient where neighbouring pixels
 * must stay close, noise where the file must be large. JPEG loses detail, so decoded colours are
 * compared within a tolerance, while sizes, decoded alpha and repeated encodings must match
 * exactly. Each test builds its own pictures and shares no state with the others.
 */
#include "platform/image/JpegEncoder.h"

#include "platform/image/ImageError.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/image/JpegDecoder.h"
#include "testing/ErrorMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vorlith::platform {
namespace {

using vorlith::testing::messageOf;

// Has to stay strictly between the 30 and 100 of the quality test, which expects three different
// file sizes.
constexpr int stillQuality = 90;

// `kind` only labels the picture and the colours are stored as given, so a premultiplied caller
// passes colours already multiplied by `alpha`.
RgbaImage solid(std::int64_t width, std::int64_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                std::uint8_t alpha, RgbaImage::Alpha kind = RgbaImage::Alpha::straight) {
    auto image = *RgbaImage::create(width, height, kind);
    for (std::size_t i = 0; i < image.pixels().size(); i += 4) {
        image.pixels()[i] = red;
        image.pixels()[i + 1] = green;
        image.pixels()[i + 2] = blue;
        image.pixels()[i + 3] = alpha;
    }
    return image;
}

// Smooth enough for JPEG to keep each pixel close.
RgbaImage gradient(std::int64_t width, std::int64_t height) {
    auto image = *RgbaImage::create(width, height);
    for (std::int64_t y = 0; y < height; ++y) {
        auto row = image.row(y);
        for (std::int64_t x = 0; x < width; ++x) {
            auto* pixel = row.data() + x * 4;
            // Spreads 0...255 over the row: at width 64, x = 32 gives 32 * 255 / 63 = 129 and x =
            // 63 gives 255. The `max` avoids a division by zero when a side is 1.
            pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::int64_t>(width - 1, 1));
            pixel[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::int64_t>(height - 1, 1));
            pixel[2] = 128;
            pixel[3] = 255;
        }
    }
    return image;
}

// Deterministic noise: the worst case for JPEG, so files grow with quality and size.
RgbaImage noise(std::int64_t width, std::int64_t height) {
    auto image = *RgbaImage::create(width, height);
    // A fixed start gives the same bytes on each run, so size comparisons repeat. Alpha is noise
    // too, so the encoder also has to flatten these pixels.
    std::uint32_t state = 12345;
    for (auto& byte : image.pixels()) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

TEST(JpegEncoderTests, WritesAWholeJpegOfThePicturesSize) {
    const struct {
        std::int64_t width, height;
    } sizes[] = {
        {1, 1},       // the smallest
        {16, 8},      // whole blocks
        {333, 17},    // partial blocks on both sides
        {3, 200},     // narrow and tall
        {1000, 600},  // noisy: outgrows the first output buffer several times
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const auto bytes = JpegEncoder::encode(noise(size.width, size.height), stillQuality);
        // Stops here on a short file, since `bytes.size() - 2` below would wrap around on an empty
        // one.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        // The end marker must be the very last bytes. The output buffer starts at 64 KiB filled
        // with zeros, so a small file would end in zeros if its unused tail were not cut off.
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        EXPECT_EQ(ImageHeaderReader::read(bytes), (ImageHeader{ImageContainer::jpeg, size.width, size.height, 1}));
        const auto decoded = JpegDecoder::decode(bytes, 65535);
        EXPECT_EQ(decoded.width(), size.width);
        EXPECT_EQ(decoded.height(), size.height);
    }
}

TEST(JpegEncoderTests, ColoursSurviveTheRoundTrip) {
    const auto image = gradient(64, 48);
    const auto decoded = JpegDecoder::decode(JpegEncoder::encode(image, stillQuality), 65535);
    // The loop indexes both pictures by the length of one, so a mismatch must end the test first.
    ASSERT_EQ(decoded.pixels().size(), image.pixels().size());
    int worst = 0;
    for (std::size_t i = 0; i < image.pixels().size(); ++i)
        worst = std::max(worst, std::abs(int{decoded.pixels()[i]} - int{image.pixels()[i]}));
    EXPECT_LE(worst, 12);
}

// Half alpha by the encoder's rounding: (200 * 128 + 127) / 255 = 100, and likewise 100 gives 50
// and 50 gives 25. The premultiplied case starts from those results and must pass through
// unchanged.
TEST(JpegEncoderTests, TranslucentPixelsAreLaidOverBlack) {
    using Alpha = RgbaImage::Alpha;
    const struct {
        const char* name;
        RgbaImage image;
        int red, green, blue;
    } cases[] = {
        {"opaque", solid(16, 16, 200, 100, 50, 255), 200, 100, 50},
        {"half straight", solid(16, 16, 200, 100, 50, 128), 100, 50, 25},
        {"clear straight", solid(16, 16, 200, 100, 50, 0), 0, 0, 0},
        {"half premultiplied", solid(16, 16, 100, 50, 25, 128, Alpha::premultiplied), 100, 50, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = JpegDecoder::decode(JpegEncoder::encode(c.image, stillQuality), 65535);
        const auto* pixel = decoded.row(8).data() + 8 * 4;
        EXPECT_NEAR(pixel[0], c.red, 3);
        EXPECT_NEAR(pixel[1], c.green, 3);
        EXPECT_NEAR(pixel[2], c.blue, 3);
        EXPECT_EQ(pixel[3], 255);
    }
}

TEST(JpegEncoderTests, QualityIsAppliedAndClampedToLibjpegsScale) {
    const auto image = noise(128, 128);
    const auto low = JpegEncoder::encode(image, 30);
    const auto still = JpegEncoder::encode(image, stillQuality);
    const auto high = JpegEncoder::encode(image, 100);
    EXPECT_LT(low.size(), still.size());
    EXPECT_LT(still.size(), high.size());
    // Out-of-range qualities must give the same bytes as the nearest bound, which works as a test
    // because equal input encodes to equal files.
    EXPECT_EQ(JpegEncoder::encode(image, 0), JpegEncoder::encode(image, 1));
    EXPECT_EQ(JpegEncoder::encode(image, -7), JpegEncoder::encode(image, 1));
    EXPECT_EQ(JpegEncoder::encode(image, 1000), high);
}

TEST(JpegEncoderTests, APictureBeyondJpegsSideLimitIsAnImageError) {
    // 65500 pixels is the longest side a JPEG can have.
    EXPECT_NO_THROW((void)JpegEncoder::encode(solid(65500, 1, 0, 0, 0, 255), stillQuality));
    const struct { std::int64_t width, height; } sizes[] = {{65501, 1}, {1, 65501}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const auto image = solid(size.width, size.height, 0, 0, 0, 255);
        // libjpeg's error jumps back into `compress`, which returns false, and `encode` then
        // throws with this prefix before libjpeg's own text. Only the prefix is checked, so the
        // library's wording may change.
        EXPECT_NE(messageOf<ImageError>([&] {
                      (void)JpegEncoder::encode(image, stillQuality);
                  }).find("Cannot write the JPEG: "),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace vorlith::platform
