/*
 * Checks the canvas on tiny bitmaps whose bytes can be worked out by hand: sizes and the pixel
 * mapping, the blend formulas, combining, adjusting, judging and drawing. The two largest tests
 * work differently. They run a faster path of the drawing or adjusting code and demand exactly the
 * bytes of a plain walk over the pixels written out in the test. Rectangles have y up, while the
 * pixel helpers count rows from the top, so the top half of a canvas is its low row numbers.
 */
#include "core/still/WEStillCanvas.h"

#include "core/still/StillCanvasView.h"
#include "core/still/StillCoverage.h"
#include "core/still/StillFill.h"
#include "core/still/StillImageDrawing.h"
#include "core/still/WEBitmap.h"
#include "core/still/WEBlendMode.h"
#include "core/we/WEFormatError.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace vorlith {
namespace {

using Blend = WEStillCanvas::Blend;

// Turns the refusal into text so that a test can compare the whole message. An exception of
// another type passes through and fails the test.
std::string bitmapError(std::int64_t width, std::int64_t height) {
    try {
        (void)WEBitmap::make(width, height);
    } catch (const WEFormatError& error) {
        return error.what();
    }
    return "(no error)";
}

// Writes the four bytes as they are, so the caller supplies premultiplied values and a position
// inside the bitmap.
void setPixel(platform::RgbaImage& bitmap, std::int64_t x, std::int64_t row, std::array<std::uint8_t, 4> value) {
    std::copy(value.begin(), value.end(), bitmap.row(row).begin() + x * 4);
}

// Widened to int so that tests can subtract the channels and failures print plain numbers.
std::array<int, 4> pixelOf(const platform::RgbaImage& bitmap, std::int64_t x, std::int64_t row) {
    const auto* p = bitmap.row(row).data() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(WEStillCanvasTests, BitmapAndCanvasSizes) {
    // 20000 × 20000 is 400,000,000 pixels, above the limit of 16384 × 16384 = 268,435,456.
    EXPECT_EQ(bitmapError(20000, 20000), "can't make a 20000\u00d720000 bitmap");
    EXPECT_EQ(bitmapError(0, 5), "can't make a 0\u00d75 bitmap");
    // 2^40 × 2^40 is 2^80, more than 64 bits hold, so a check that simply multiplied the sides
    // would not be reliable here.
    EXPECT_EQ(bitmapError(std::int64_t{1} << 40, std::int64_t{1} << 40),
              "can't make a 1099511627776\u00d71099511627776 bitmap");
    // 16384 × 16384 is exactly the limit; allocating a gigabyte is left to the size check.
    EXPECT_TRUE(WEBitmap::allowsSize(16384, 16384));
    // One row over the limit must already be refused.
    EXPECT_FALSE(WEBitmap::allowsSize(16384, 16385));
    EXPECT_EQ(bitmapError(16384, 1), "(no error)");

    const WEStillCanvas half({0, 0, 1920, 1080}, 0.5);
    EXPECT_EQ(half.bitmap().width(), 960);
    EXPECT_EQ(half.bitmap().height(), 540);
    // The sides come to 0.192 and 0.108 pixels, which round to 0 and are raised to 1.
    const WEStillCanvas tiny({0, 0, 1920, 1080}, 0.0001);
    EXPECT_EQ(tiny.bitmap().width(), 1);
    EXPECT_EQ(tiny.bitmap().height(), 1);
    const WEStillCanvas shifted({100, 50, 10, 10}, 2);
    EXPECT_EQ(shifted.toPixels(), (StillTransform{2, 0, 0, 2, -200, -100}));
    // The rectangle maps to −2...2.4 across and −2...198 up; widened to whole pixels and clipped
    // to the 20 × 20 bitmap, that leaves 3 × 20.
    EXPECT_EQ(shifted.pixelBox({99, 49, 2.2, 100}), (Rect{0, 0, 3, 20}));
    // This one maps to −200...−190 across, wholly left of the bitmap, so there is no box.
    EXPECT_EQ(shifted.pixelBox({0, 0, 5, 5}), std::nullopt);
}

TEST(WEStillCanvasTests, BlendTable) {
    struct Case {
        int mode;
        WEColor base, top, expected;
    };
    // Expected values are worked out by hand. Mode 7 gives 1 − 0.5 × 0.5 = 0.75; mode 9 stops 0.6
    // + 0.6 at 1, while mode 31 lets it reach 1.2, so callers have to clamp. Mode 30 scales the
    // top colour to the base's largest channel: (1, 0.5, 0) × 0.8 = (0.8, 0.4, 0).
    const std::vector<Case> cases = {
        {2, {0.5f, 0.2f, 1}, {1, 1, 1}, {0.5f, 0.2f, 1}},  // white keeps the colour
        {6, {0.5f, 0.2f, 1}, {0.3f, 0.3f, 0.3f}, {0.5f, 0.3f, 1}},
        {7, {0.5f, 0, 1}, {0.5f, 0.5f, 0}, {0.75f, 0.5f, 1}},
        {9, {0.6f, 0.6f, 0.1f}, {0.6f, 0.2f, 0.1f}, {1, 0.8f, 0.2f}},
        {11, {0.25f, 0.75f, 0}, {0.5f, 0.5f, 1}, {0.25f, 0.75f, 0}},
        {12, {0.25f, 0.25f, 1}, {0.25f, 0.75f, 0.5f}, {0.15625f, 0.375f, 1}},
        {30, {0.2f, 0.8f, 0.4f}, {1, 0.5f, 0}, {0.8f, 0.4f, 0}},
        {31, {0.6f, 0.6f, 0.9f}, {0.6f, 0.1f, 0.9f}, {1.2f, 0.7f, 1.8f}},
        {4, {0.6f, 0.6f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},  // unknown: the top colour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const WEColor result = WEBlendMode::apply(c.mode, c.base, c.top);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(result[k], c.expected[k], 1e-5);
    }
}

TEST(WEStillCanvasTests, CombineUnderEachBlend) {
    // Source channel 0.6 (153) over canvas 0.6, at source alpha 255 and 128.
    struct Case {
        Blend blend;
        std::uint8_t sourceAlpha;
        int expectedRed;
    };
    // Modes 31 and 9 agree at full alpha, where both end at 255. Only the half-transparent source
    // tells them apart, because 31 mixes towards 1.2 and 9 towards 1.
    const std::vector<Case> cases = {
        {Blend::number(31), 255, 255}, {Blend::number(9), 255, 255},
        {Blend::number(31), 128, 230},  // 0.6 + (128/255) × 0.6 ≈ 0.90
        {Blend::number(9), 128, 204},   // 0.6 + (128/255) × 0.4 ≈ 0.80
        {Blend::additive(), 128, 230}, {Blend::normal(), 128, 153 * 128 / 255 + (153 * 127 + 127) / 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sourceAlpha));
        WEStillCanvas canvas({0, 0, 2, 1}, 1);
        // Only the left pixel is set; the right one stays transparent for the coverage check
        // below.
        setPixel(canvas.bitmap(), 0, 0, {153, 153, 153, 255});
        auto source = WEBitmap::make(2, 1);
        // `combine` expects premultiplied bytes: 153 at alpha 128 is 76.8, stored as 77.
        const auto premultiplied = static_cast<std::uint8_t>(std::lround(153.0 * c.sourceAlpha / 255));
        setPixel(source, 0, 0, {premultiplied, premultiplied, premultiplied, c.sourceAlpha});
        setPixel(source, 1, 0, {premultiplied, premultiplied, premultiplied, c.sourceAlpha});
        canvas.combine(source, {0, 0, 2, 1}, c.blend);
        // A tolerance of 1 is needed because 77 / 128 is 0.6016, not exactly the 0.6 used for the
        // expected values.
        EXPECT_NEAR(pixelOf(canvas.bitmap(), 0, 0)[0], c.expectedRed, 1);
        // Over a transparent pixel only the normal blend adds coverage.
        EXPECT_EQ(pixelOf(canvas.bitmap(), 1, 0)[3], c.blend == Blend::normal() ? c.sourceAlpha : 0);
    }
    // White at full alpha over opaque grey 128 under additive: white.
    WEStillCanvas canvas({0, 0, 1, 1}, 1);
    setPixel(canvas.bitmap(), 0, 0, {128, 128, 128, 255});
    auto white = WEBitmap::make(1, 1);
    setPixel(white, 0, 0, {255, 255, 255, 255});
    // 0.502 + 1 goes past 1 and has to be clamped to 255 rather than wrap to a dark value.
    canvas.combine(white, {0, 0, 1, 1}, Blend::additive());
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(WEStillCanvasTests, AdjustBlendsTheCanvasWithItself) {
    WEStillCanvas canvas({0, 0, 2, 1}, 1);
    setPixel(canvas.bitmap(), 0, 0, {128, 64, 255, 255});
    // An amount of 0 must survive the trip through straight colour and back without shifting a
    // byte.
    canvas.adjust(2, 0);
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 0), (std::array<int, 4>{128, 64, 255, 255}));
    // Neither mode 6 nor the unknown mode 99 may touch the canvas, even at full amount.
    canvas.adjust(6, 1);
    canvas.adjust(99, 1);
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 0), (std::array<int, 4>{128, 64, 255, 255}));
    // 128 / 255 squared is 0.252, which is 64 as a byte; 64 becomes 16 and 255 stays 255.
    canvas.adjust(2, 1);  // squares every channel
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 0), (std::array<int, 4>{64, 16, 255, 255}));
    // The untouched pixel must gain neither colour nor coverage.
    EXPECT_EQ(pixelOf(canvas.bitmap(), 1, 0), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(WEStillCanvasTests, FinishJudgesTheComposite) {
    WEStillCanvas flat({0, 0, 4, 4}, 1);
    fillRect(flat.bitmap(), {0, 0, 4, 4}, {}, {128, 128, 128, 255});
    // Identical pixels have a deviation of 0, below the threshold of 1, so the result carries a
    // reason instead of an image.
    EXPECT_EQ(flat.finish().reason(), "the composite is one flat colour (luminance 128/255)");

    // White on the top half: black and white halves, half transparent before.
    WEStillCanvas half({0, 0, 4, 4}, 1);
    // With y up, y 2...4 is the top half. The temporary array lives until the end of this
    // statement, so its pointer is valid while `draw` runs.
    half.draw(StillImageSource{std::array<std::uint8_t, 4>{255, 255, 255, 255}.data(), 1, 1, 4, true}, {0, 2, 4, 2}, {},
              Blend::normal());
    const auto result = half.finish();
    // An assertion, not an expectation, since the lines below dereference the image.
    ASSERT_NE(result.image(), nullptr) << result.reason();
    // 8 of the 16 pixels had no coverage, counted before black was put underneath.
    EXPECT_DOUBLE_EQ(result.image()->transparency, 0.5);
    const auto& image = result.image()->image;
    EXPECT_EQ(image.row(0)[0], 255);
    EXPECT_EQ(image.row(3)[0], 0);
    EXPECT_EQ(image.row(3)[3], 255);
}

TEST(WEStillCanvasTests, DrawsRotatedAndBlendedImages) {
    // A 2 × 1 picture, red then green, drawn rotated by 90° about the origin into a
    // 2 × 2 canvas: its top edge (x = quad max y) faces left.
    const std::array<std::uint8_t, 8> texels{255, 0, 0, 255, 0, 255, 0, 255};
    const StillImageSource image{texels.data(), 2, 1, 8, false};
    WEStillCanvas canvas({-1, 0, 1, 2}, 1);
    // b and c are not zero, so this takes the general route instead of the upright shortcut. The
    // quad's far corner (2, 1) lands on (−1, 2), so the picture fills the canvas, one pixel wide
    // and two high.
    canvas.draw(image, {0, 0, 2, 1}, {0, 1, -1, 0, 0, 0}, Blend::normal());
    // (x, y) → (−y, x): the picture's left texel lands at the bottom.
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 1), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 0), (std::array<int, 4>{0, 255, 0, 255}));

    // A multiply blend of white over the canvas keeps it.
    canvas.draw(StillImageSource{std::array<std::uint8_t, 4>{255, 255, 255, 255}.data(), 1, 1, 4, true}, {-1, 0, 1, 2},
                {}, Blend::number(2));
    // The placement is upright, but mode 2 still sends it through a separate layer and `combine`;
    // multiplying by 1 must leave red as it was.
    EXPECT_EQ(pixelOf(canvas.bitmap(), 0, 1), (std::array<int, 4>{255, 0, 0, 255}));
}

// A bitmap whose every pixel differs, premultiplied.
platform::RgbaImage patterned(std::int64_t width, std::int64_t height, int seed) {
    auto bitmap = WEBitmap::make(width, height);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // Alpha varies with position and wraps at 256: with seed 3 the first pixels of row 0
            // have alpha 3, 40 and 77.
            const auto alpha = static_cast<std::uint8_t>((x * 37 + y * 11 + seed) % 256);
            // The remainder by alpha + 1 keeps each channel at or below its alpha, as
            // premultiplied bytes require; at alpha 0 it yields 0.
            setPixel(bitmap, x, y,
                     {static_cast<std::uint8_t>((x * 13 + seed) % (alpha + 1)),
                      static_cast<std::uint8_t>((y * 7) % (alpha + 1)),
                      static_cast<std::uint8_t>((x + y) % (alpha + 1)), alpha});
        }
    }
    return bitmap;
}

TEST(WEStillCanvasTests, UnturnedDrawingMatchesThePixelWalk) {
    // The drawing of an unturned picture works out each column's and row's sample once;
    // it must give what sampling every covered pixel on its own gives, band by band too.
    const auto texels = patterned(9, 7, 3);
    // The same bytes are read a second time as straight alpha, which covers both kinds of source
    // with one pattern.
    std::vector<std::uint8_t> straight(texels.pixels().begin(), texels.pixels().end());
    const std::vector<StillImageSource> sources = {StillImageSource::of(texels),
                                                   StillImageSource{straight.data(), 9, 7, 36, false}};
    // In turn: one texel per unit, fractional edges partly off the canvas, a tall quad cut off by
    // it, and one smaller than a pixel.
    const std::vector<Rect> quads = {{0, 0, 9, 7}, {2.3, -1.7, 30.6, 11.2}, {-4, 3.5, 5.5, 40}, {1, 1, 0.4, 0.3}};
    // Identity, a stretch with a fractional shift, and a mirror image that maps x to 36 − x.
    const std::vector<StillTransform> transforms = {{}, {1.5, 0, 0, 0.75, 0.25, 2.5}, {-1, 0, 0, 1, 36, 0}};
    for (const auto& source : sources) {
        for (const auto& quad : quads) {
            for (const auto& transform : transforms) {
                SCOPED_TRACE(std::to_string(quad.x) + ", " + std::to_string(transform.a) + ", " +
                             std::to_string(source.premultiplied));
                // Starting from a pattern instead of an empty bitmap makes the compositing over
                // partly transparent pixels count too.
                auto drawn = patterned(37, 23, 1);
                auto expected = drawn;
                const StillCanvasView whole(drawn);
                // Drawn in two bands, so a sample position that depended on where a band starts
                // would show up as a difference from row 10 on.
                drawImage(whole.rows(0, 10), source, quad, transform);
                drawImage(whole.rows(10, 23), source, quad, transform);
                // The walk of every pixel, as drawing a turned picture does it.
                const StillTransform imageToUser{quad.absoluteWidth() / 9,   0,           0,
                                                 -quad.absoluteHeight() / 7, quad.minX(), quad.maxY()};
                // Texel rows run downwards and local units upwards, so the matrix has a negative y
                // scale and puts the picture's top left corner at (minX, maxY).
                forEachCoveredPixel(expected, imageToUser.concatenating(transform), 9, 7,
                                    [&](std::uint8_t* pixel, double u, double v) {
                                        float sample[4];
                                        // Texel centres lie at half units, while `sample` counts
                                        // from the first centre: u = 0.5 becomes 0.
                                        source.sample(u - 0.5, v - 0.5, sample);
                                        compositeSourceOver(pixel, sample);
                                    });
                EXPECT_TRUE(drawn == expected);
            }
        }
    }
}

TEST(WEStillCanvasTests, AdjustmentsMatchThePerPixelArithmeticForEveryAlphaAndChannel) {
    // Channelwise modes are applied through a table by alpha and channel; every pair is
    // checked against the arithmetic of one pixel. Mode 30 reads whole colours.
    for (const int mode : {2, 7, 9, 11, 12, 30, 31}) {
        SCOPED_TRACE(mode);
        const float amount = 0.3f;
        WEStillCanvas canvas({0, 0, 256, 256}, 1);
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int value = 0; value < 256; ++value) {
                // Half of red, with blue at full alpha, so the channels mostly differ and mode 30
                // has a real colour to work on. At alpha 128 and value 200 the pixel is 100, 50,
                // 128.
                const auto other = static_cast<std::uint8_t>(value * alpha / 255 / 2);
                setPixel(canvas.bitmap(), value, alpha,
                         {static_cast<std::uint8_t>(value * alpha / 255), other, static_cast<std::uint8_t>(alpha),
                          static_cast<std::uint8_t>(alpha)});
            }
        }
        // Copied before `adjust` runs, so both calculations start from the same bytes.
        auto expected = canvas.bitmap();
        for (std::size_t i = 0; i < expected.pixels().size(); i += 4) {
            std::uint8_t* p = expected.pixels().data() + i;
            if (p[3] == 0) continue;
            const float alpha = p[3];
            const WEColor c{p[0] / alpha, p[1] / alpha, p[2] / alpha};
            const WEColor r = WEBlendMode::apply(mode, c, c);
            for (int k = 0; k < 3; ++k) {
                const float mixed = std::clamp(c[k] + amount * (r[k] - c[k]), 0.0f, 1.0f);
                // Must round as the canvas code does, since the comparison below allows no
                // difference at all.
                p[k] = static_cast<std::uint8_t>(std::min(mixed * alpha + 0.5f, 255.0f));
            }
        }
        canvas.adjust(mode, amount);
        EXPECT_TRUE(canvas.bitmap() == expected);
    }
}

}  // namespace
}  // namespace vorlith
