/*
 * Checks layer shading against bytes worked out by hand, and the reading and stretching of masks.
 * Small uniform pictures go through `WEBitmap::shaded`, and single pixels of the premultiplied
 * result are compared. The first test runs a table of colour, opacity and tint cases; the others
 * cover transparent pixels and mask interpolation.
 */
#include "core/still/WEBitmap.h"

#include "core/still/WEMask.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vorlith {
namespace {

platform::RgbaImage picture(std::int64_t width, std::int64_t height, std::array<std::uint8_t, 4> straight) {
    auto image = platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image->pixels().size(); i += 4) {
        std::copy(straight.begin(), straight.end(), image->pixels().begin() + static_cast<std::ptrdiff_t>(i));
    }
    return std::move(*image);
}

// Rows hold four bytes per pixel, so column x starts at byte 4x.
std::array<int, 4> pixelOf(const platform::RgbaImage& bitmap, std::int64_t x, std::int64_t row) {
    const auto* p = bitmap.row(row).data() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::shared_ptr<const WEMask> leftBlackMask() {
    auto image = picture(2, 1, {255, 255, 255, 255});
    // Clears the three colour bytes of the left pixel and keeps its alpha, which gives mask values
    // 0 and 255. Stretched over 4 columns, column 0 maps to -0.25 and column 3 to 1.25, both
    // clamped, so the outer columns read exactly 0 and 255.
    std::fill(image.pixels().begin(), image.pixels().begin() + 3, 0);
    return std::make_shared<const WEMask>(image);
}

TEST(WEBitmapShadingTests, ColourAlphaAndEffects) {
    const auto grey = picture(4, 2, {200, 100, 50, 255});
    // White, alpha 1 and no effects change nothing, which is reported as no picture.
    EXPECT_FALSE(WEBitmap::shaded(grey, {1, 1, 1}, {}, 1));

    struct Case {
        const char* name;
        WEColor color;
        std::vector<WEShadeEffect> effects;
        float alpha;
        std::array<int, 4> left, right;
    };
    // Expected bytes are premultiplied. Halving opacity turns (200, 100, 50, 255) into (100, 50,
    // 25, 128), and a half-strength multiply by red halves only green and blue.
    const std::vector<Case> cases = {
        {"half red", {0.5f, 1, 1}, {}, 1, {100, 100, 50, 255}, {100, 100, 50, 255}},
        {"opacity", {1, 1, 1}, {{WEShadeEffect::Opacity{0.5f, nullptr}}}, 1, {100, 50, 25, 128}, {100, 50, 25, 128}},
        {"masked opacity",
         {1, 1, 1},
         {{WEShadeEffect::Opacity{0.5f, leftBlackMask()}}},
         1,
         {0, 0, 0, 0},
         {100, 50, 25, 128}},
        {"multiply tint",
         {1, 1, 1},
         {{WEShadeEffect::Tint{2, {1, 0, 0}, 1, nullptr}}},
         1,
         {200, 0, 0, 255},
         {200, 0, 0, 255}},
        {"half multiply tint",
         {1, 1, 1},
         {{WEShadeEffect::Tint{2, {1, 0, 0}, 0.5f, nullptr}}},
         1,
         {200, 50, 25, 255},
         {200, 50, 25, 255}},
        {"replace then half alpha",
         {1, 1, 1},
         {{WEShadeEffect::Tint{0, {0, 0, 1}, 1, nullptr}}},
         0.5f,
         {0, 0, 128, 128},
         {0, 0, 128, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shaded = WEBitmap::shaded(grey, c.color, c.effects, c.alpha);
        ASSERT_TRUE(shaded);
        // Opposite corners, so the masked case sees the black and the white end of its mask.
        EXPECT_EQ(pixelOf(*shaded, 0, 0), c.left);
        EXPECT_EQ(pixelOf(*shaded, 3, 1), c.right);
    }
}

TEST(WEBitmapShadingTests, ModeZeroTintPaintsTransparentPixels) {
    const auto clear = picture(2, 2, {0, 0, 0, 0});
    const auto blue = WEBitmap::shaded(clear, {1, 1, 1}, {{WEShadeEffect::Tint{0, {0, 0, 1}, 1, nullptr}}}, 1);
    EXPECT_EQ(pixelOf(*blue, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
    // Without a mode-0 tint the transparent pixel is skipped, so the layer colour has no effect on
    // it.
    const auto untouched = WEBitmap::shaded(clear, {0.5f, 1, 1}, {}, 1);
    EXPECT_EQ(pixelOf(*untouched, 1, 1), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(WEBitmapShadingTests, MasksAreUnpremultipliedAndInterpolated) {
    // Red 128 at alpha 128 reads back as 255 (straight red); alpha 0 reads 0.
    auto image = picture(2, 1, {255, 0, 0, 128});
    // Byte 7 is the alpha of the second pixel.
    image.pixels()[7] = 0;
    const WEMask mask(image);
    EXPECT_EQ(mask.red, (std::vector<std::uint8_t>{255, 0}));

    // A 2 × 2 mask, 0 and 255 on the left and right columns, over a 100 × 100 picture:
    // held at the borders, smooth in between.
    auto ramp = picture(2, 2, {0, 0, 0, 255});
    // Bytes 4 and 12 are the red of the right-hand pixel in the first and second row.
    ramp.pixels()[4] = 255;
    ramp.pixels()[12] = 255;
    const auto opaque = picture(100, 100, {255, 255, 255, 255});
    const auto shaded =
        WEBitmap::shaded(opaque, {1, 1, 1}, {{WEShadeEffect::Opacity{1, std::make_shared<const WEMask>(ramp)}}}, 1);
    EXPECT_EQ(pixelOf(*shaded, 0, 50)[3], 0);
    // Column 24 maps to -0.01 and is clamped, so it is the last column holding the left value.
    EXPECT_EQ(pixelOf(*shaded, 24, 50)[3], 0);
    EXPECT_EQ(pixelOf(*shaded, 99, 50)[3], 255);
    // Column 50 maps to 0.51, which gives about 130 and needs the tolerance of 3.
    EXPECT_NEAR(pixelOf(*shaded, 50, 50)[3], 128, 3);
    int previous = 0;
    for (int x = 0; x < 100; ++x) {
        const int alpha = pixelOf(*shaded, x, 10)[3];
        EXPECT_GE(alpha, previous);
        // Each column moves 0.02 of a mask pixel, or 5.1 levels, so a rounded step is at most 6.
        EXPECT_LE(alpha - previous, 6);
        previous = alpha;
    }
}

}  // namespace
}  // namespace vorlith
