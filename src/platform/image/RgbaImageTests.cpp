/*
 * Checks the limits on picture sizes, the copying of a part, and the alpha conversions with their
 * rounding. The conversion test follows one row of pixels from straight to premultiplied and back,
 * and compares storage addresses to show when the pixels were converted in place. Expected values
 * are written out as numbers instead of being computed by the code under test.
 */
#include "platform/image/RgbaImage.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

namespace vorlith::platform {
namespace {

TEST(RgbaImageTests, StorageSizeRefusesEmptyHugeAndOverflowingSizes) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // 16384 × 16384 is 2^28 pixels, or 2^30 bytes, and one more column is already too much. In the
    // last case the product would be 2^64, which doesn't fit in 64 bits.
    const struct {
        std::int64_t width, height;
        std::optional<std::size_t> bytes;
    } cases[] = {
        {1, 1, 4},
        {8192, 8192, std::size_t{8192} * 8192 * 4},
        {16384, 16384, std::size_t{1} << 30},  // exactly the cap
        {16385, 16384, std::nullopt},
        {0, 5, std::nullopt},
        {5, -1, std::nullopt},
        {big, big, std::nullopt},  // would overflow if multiplied first
        {std::int64_t{1} << 32, std::int64_t{1} << 32, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(RgbaImage::storageSize(c.width, c.height), c.bytes);
    }
    EXPECT_FALSE(RgbaImage::create(0, 1));
}

TEST(RgbaImageTests, CroppedCopiesTheRowsOfThePartAndRefusesPartsOutside) {
    auto image = *RgbaImage::create(3, 2);
    for (std::size_t i = 0; i < image.pixels().size(); ++i) image.pixels()[i] = static_cast<std::uint8_t>(i);
    // Each byte holds its own offset. A row takes 12 bytes, so pixel (1, 1) starts at 12 + 4 = 16,
    // and two pixels cover 16 to 23.
    const auto part = image.cropped(1, 1, 2, 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(part->pixels().begin(), part->pixels().end()),
              (std::vector<std::uint8_t>{16, 17, 18, 19, 20, 21, 22, 23}));
    // Columns 2 and 3 are asked for, but the picture ends at column 2.
    EXPECT_FALSE(image.cropped(2, 0, 2, 1));
    EXPECT_FALSE(image.cropped(-1, 0, 1, 1));
    EXPECT_FALSE(image.cropped(0, 0, 0, 1));
}

TEST(RgbaImageTests, AlphaConversionsInPlaceAndAsCopies) {
    // Straight (c, a) to premultiplied (c·a + 127) / 255 and back (c·255 + a/2) / a.
    struct Case {
        std::uint8_t component, alpha, premultiplied, straightAgain;
    };
    // For 255 at alpha 128, (32640 + 127) / 255 gives 128, and (32640 + 64) / 128 gives 255 again.
    // For 1 at alpha 1, 128 / 255 gives 0, which can't be brought back.
    const Case cases[] = {
        {200, 255, 200, 200},                                     // opaque pixels keep their bytes both ways
        {255, 128, 128, 255}, {100, 128, 50, 100}, {1, 1, 0, 0},  // rounds away
        {37, 0, 0, 0},                                            // transparent: black
    };
    auto image = *RgbaImage::create(static_cast<std::int64_t>(std::size(cases)), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The three colour channels get the same value, so checking the first after one conversion
        // and the third after the other covers both ends of the channel loop.
        image.pixels()[i * 4] = image.pixels()[i * 4 + 1] = image.pixels()[i * 4 + 2] = cases[i].component;
        image.pixels()[i * 4 + 3] = cases[i].alpha;
    }
    const RgbaImage original = image;
    // `image` is an lvalue here, which selects the copying overload.
    const RgbaImage copied = image.premultiplied();
    EXPECT_TRUE(image == original);  // a copy leaves its source alone
    // The address is taken before the picture is given up, because `image` may not be relied on
    // afterwards.
    const auto* storage = image.pixels().data();
    const RgbaImage converted = std::move(image).premultiplied();
    EXPECT_EQ(converted.pixels().data(), storage);  // given up: converted where it lies
    EXPECT_TRUE(converted == copied);
    EXPECT_EQ(converted.alpha(), RgbaImage::Alpha::premultiplied);
    EXPECT_TRUE(RgbaImage(converted).premultiplied() == converted);  // already premultiplied
    const RgbaImage straight = RgbaImage(converted).straightened();
    EXPECT_EQ(straight.alpha(), RgbaImage::Alpha::straight);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(converted.pixels()[i * 4], cases[i].premultiplied);
        EXPECT_EQ(converted.pixels()[i * 4 + 3], cases[i].alpha);
        EXPECT_EQ(straight.pixels()[i * 4 + 2], cases[i].straightAgain);
    }
    // (200·255 + 50) / 100 is 510, well beyond a byte.
    EXPECT_EQ(RgbaImage::unpremultiply(200, 100), 255);  // more than the alpha holds: capped
}

}  // namespace
}  // namespace vorlith::platform
