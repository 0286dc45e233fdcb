/*
 * Checks the colour scheme on small pictures built in memory by `picture`. The tables cover input
 * that must give `none`, pictures whose five colours were worked out beforehand, and large
 * pictures that reveal which pixels are sampled. The last test checks the luminance and contrast
 * formulas on their own, without a picture. Computed colours are compared through `expectNear`,
 * because averaging and gamma-free arithmetic on doubles may round.
 */
#include "core/nowplaying/CoverColors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace vorlith {
namespace {

using Color = CoverColors::Color;

constexpr Color whiteColor{1, 1, 1};
constexpr Color blackColor{0, 0, 0};

// A picture of one premultiplied RGBA colour, with `paint` overriding single pixels.
std::vector<std::uint8_t> picture(std::int64_t width, std::int64_t height, std::array<std::uint8_t, 4> fill,
                                  const std::function<void(std::int64_t, std::int64_t, std::uint8_t*)>& paint = {}) {
    // Four bytes per pixel, rows without padding, the layout `CoverColors` reads.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
            // The fill comes first, so `paint` may change single channels and keep the rest, alpha
            // included.
            std::copy(fill.begin(), fill.end(), pixel);
            // The default argument is an empty function, and calling one would throw.
            if (paint) paint(x, y, pixel);
        }
    return rgba;
}

// `field` names the colour in the failure message, since three channels are checked for each of
// them.
void expectNear(const Color& actual, const Color& expected, const char* field) {
    EXPECT_NEAR(actual.red, expected.red, 1e-9) << field;
    EXPECT_NEAR(actual.green, expected.green, 1e-9) << field;
    EXPECT_NEAR(actual.blue, expected.blue, 1e-9) << field;
}

TEST(CoverColors, UnusablePicturesGiveTheNoneScheme) {
    // Valid as a 2 by 2 picture of 16 bytes, so in the cases that use it only the sides or the cut
    // byte are at fault. With 15 bytes the limit on the width is 15 / 4 / 2 = 1, less than 2.
    const auto red = picture(2, 2, {255, 0, 0, 255});
    // Alpha 127 is the highest value that is still skipped.
    const auto onlyFaint = picture(3, 3, {200, 0, 0, 127});
    const auto clear = picture(3, 3, {0, 0, 0, 0});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int64_t width, height;
    } cases[] = {
        {"zero width", red, 0, 2},
        {"zero height", red, 2, 0},
        {"negative side", red, -2, 2},
        {"one byte short", std::vector<std::uint8_t>(red.begin(), red.end() - 1), 2, 2},
        {"sides whose product overflows", red, std::numeric_limits<std::int64_t>::max(), 2},
        {"fully transparent", clear, 3, 3},
        {"alpha below 128 everywhere", onlyFaint, 3, 3},
    };
    // Exact comparison is right here: `none` is returned as it stands, with no arithmetic.
    for (const auto& item : cases)
        EXPECT_EQ(CoverColors(item.bytes, item.width, item.height), CoverColors::none) << item.name;
    expectNear(CoverColors::none.text, whiteColor, "text of none");
    expectNear(CoverColors::none.primary, blackColor, "primary of none");
}

TEST(CoverColors, FixturePicturesGiveTheirSchemes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int64_t width, height;
        CoverColors expected;
    } cases[] = {
        // One colour: the candidates are tint, shade, white and black.
        {"pure red", picture(4, 4, {255, 0, 0, 255}), 4, 4,
         CoverColors({1, 0, 0}, {1, 0.5, 0.5}, {0.5, 0, 0}, blackColor, blackColor)},
        // Black: the tint reads on it (contrast 5.28), the shade is black itself.
        {"pure black", picture(2, 2, {0, 0, 0, 255}), 2, 2,
         CoverColors(blackColor, {0.5, 0.5, 0.5}, whiteColor, {0.5, 0.5, 0.5}, whiteColor)},
        // Extra bytes past the picture are ignored; a premultiplied pixel is unmultiplied
        // with integer division.
        {"premultiplied with trailing bytes",
         [] {
             // Becomes (127, 63, 0). Its shade is only about 0.28 away from it, under the limit of
             // 0.3, so the tertiary colour falls through to white. The tint's contrast is about
             // 3.2, too low for text, so white is used there as well. The 7 bytes hold one whole
             // pixel, which is all a 1 by 1 picture needs.
             auto bytes = picture(1, 1, {100, 50, 0, 200});
             bytes.insert(bytes.end(), {1, 2, 3});
             return bytes;
         }(),
         1, 1,
         CoverColors({127 / 255.0, 63 / 255.0, 0}, {(127 / 255.0 + 1) / 2, (63 / 255.0 + 1) / 2, 0.5}, whiteColor,
                     whiteColor, whiteColor)},
        // A channel above its alpha is clamped to it, so it comes out as 255.
        {"channel above alpha", picture(1, 1, {250, 0, 0, 200}), 1, 1,
         CoverColors({1, 0, 0}, {1, 0.5, 0.5}, {0.5, 0, 0}, blackColor, blackColor)},
        // Equal counts: the smaller bin (blue, 7) beats red (448).
        {"tie between two bins",
         picture(2, 1, {0, 0, 255, 255},
                 [](std::int64_t x, std::int64_t, std::uint8_t* pixel) {
                     // Turns the right pixel from blue to red, leaving one sample in each bin.
                     if (x == 1) {
                         pixel[0] = 255;
                         pixel[2] = 0;
                     }
                 }),
         2, 1, CoverColors({0, 0, 1}, {1, 0, 0}, {0.5, 0.5, 1}, whiteColor, whiteColor)},
    };
    // All five colours are checked even when one is wrong, so a failure shows how far the error
    // spreads through the later choices.
    for (const auto& item : cases) {
        const CoverColors colors(item.bytes, item.width, item.height);
        SCOPED_TRACE(item.name);
        expectNear(colors.primary, item.expected.primary, "primary");
        expectNear(colors.secondary, item.expected.secondary, "secondary");
        expectNear(colors.tertiary, item.expected.tertiary, "tertiary");
        expectNear(colors.text, item.expected.text, "text");
        expectNear(colors.highContrast, item.expected.highContrast, "highContrast");
    }
}

TEST(CoverColors, SamplesAGridOfAtMost64AlongTheLongerSide) {
    // Only the sampled pixels are green; were any other pixel read, red would win.
    struct Case {
        // The grid expected for each side: `start` is half of `step`, rounded down. For 600 the
        // samples lie at 5, 15 ... 595.
        std::int64_t side, step, start;
    } cases[] = {{64, 1, 0}, {512, 8, 4}, {600, 10, 5}};
    for (const auto& item : cases) {
        const auto bytes =
            picture(item.side, item.side, {255, 0, 0, 255}, [&](std::int64_t x, std::int64_t y, std::uint8_t* pixel) {
                // Green replaces the red fill on the expected grid in both directions; a grid
                // shifted by one pixel would read only red at steps 8 and 10.
                if (x % item.step == item.start && y % item.step == item.start) {
                    pixel[0] = 0;
                    pixel[1] = 255;
                }
            });
        const CoverColors colors(bytes, item.side, item.side);
        // The primary alone would miss a few stray red samples, as green would still be the
        // fullest bin. The secondary shows them: red is 1.41 away from green and would be chosen
        // before the tint.
        expectNear(colors.primary, {0, 1, 0}, "primary");
        // Every sample was green: the palette has that one colour.
        expectNear(colors.secondary, {0.5, 1, 0.5}, "secondary");
    }
}

TEST(CoverColors, LuminanceAndContrastFollowWcag) {
    // The three weights add up to 1, so white reaches exactly the top of the range.
    EXPECT_DOUBLE_EQ(CoverColors::luminance(whiteColor), 1.0);
    EXPECT_DOUBLE_EQ(CoverColors::luminance(blackColor), 0.0);
    // Both orders are checked, since the ratio must not depend on which colour comes first.
    EXPECT_DOUBLE_EQ(CoverColors::contrast(whiteColor, blackColor), 21.0);
    EXPECT_DOUBLE_EQ(CoverColors::contrast(blackColor, whiteColor), 21.0);
    // At the threshold the channel is divided, just above it raised to 2.4.
    EXPECT_DOUBLE_EQ(CoverColors::luminance({0.03928, 0, 0}), 0.2126 * 0.03928 / 12.92);
    // Pure red has luminance 0.2126, its weight alone, which gives about 5.25 against black and
    // 4.0 against white.
    EXPECT_NEAR(CoverColors::contrast({1, 0, 0}, blackColor), (0.2126 + 0.05) / 0.05, 1e-12);
    EXPECT_NEAR(CoverColors::contrast({1, 0, 0}, whiteColor), 1.05 / (0.2126 + 0.05), 1e-12);

    // NaN is unequal to itself and the defaulted `==` compares the doubles, so a scheme holding
    // one differs even from itself. Code that compares schemes to detect a change would see one
    // each time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CoverColors withNan({nan, 0, 0}, {}, {}, {}, {});
    EXPECT_NE(withNan, withNan);
}

}  // namespace
}  // namespace vorlith
