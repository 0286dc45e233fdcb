/*
 * Checks the bitmap operations by giving each pixel a value that tells where it came from.
 * `numbered` writes the coordinates into the red channel, the operation under test moves the
 * pixels, and `names` turns the result back into rows of text to compare with the expected layout.
 * Scaling and premultiplying change the values themselves, so those tests build their own pictures
 * and compare bytes.
 */
#include "platform/image/RGBABitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

// A bitmap whose pixel at (x, y) is opaque with red = x·16 + y, so each pixel names itself.
RGBABitmap numbered(std::int64_t width, std::int64_t height) {
    // The result is dereferenced unchecked, so both sides must be positive.
    auto image = RgbaImage::create(width, height);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            auto row = image->row(y);
            // Coordinates can be read back only while x and y both stay below 16: (2, 1) is stored
            // as 33, and `names` recovers 33 / 16 = 2 and 33 % 16 = 1.
            row[static_cast<std::size_t>(x) * 4] = static_cast<std::uint8_t>(x * 16 + y);
            // Full alpha keeps red unchanged when the bitmap is premultiplied, and tells pixel (0,
            // 0), whose red is 0, from an empty one.
            row[static_cast<std::size_t>(x) * 4 + 3] = 255;
        }
    return *RGBABitmap::from(*image);
}

// The pixels' names, row by row: "x,y" of the source pixel each holds; "-" for empty.
std::vector<std::string> names(const RGBABitmap& bitmap) {
    std::vector<std::string> rows;
    for (std::int64_t y = 0; y < bitmap.height(); ++y) {
        std::string text;
        for (std::int64_t x = 0; x < bitmap.width(); ++x) {
            auto pixel = bitmap.image().row(y).subspan(static_cast<std::size_t>(x) * 4, 4);
            if (!text.empty()) text += ' ';
            // Alpha decides first, because an empty pixel would otherwise read as "0,0".
            text +=
                pixel[3] == 0 ? std::string("-") : std::to_string(pixel[0] / 16) + "," + std::to_string(pixel[0] % 16);
        }
        rows.push_back(text);
    }
    return rows;
}

TEST(RGBABitmapTests, OrientedTurnsEveryExifOrientationUpright) {
    // Orientations 0 and 9 lie outside the Exif range 1 to 8 and must leave the picture as 1 does.
    // From 5 to 8 the sides swap, so 4 × 2 becomes 2 × 4. Orientation 6, for example, is a
    // clockwise quarter turn: its first row is the left column read upwards, "0,1 0,0".
    struct Case {
        int orientation;
        std::vector<std::string> rows;
    };
    // The source is 4 × 2: row 0 is "0,0 1,0 2,0 3,0", row 1 is "0,1 1,1 2,1 3,1".
    const Case cases[] = {
        {1, {"0,0 1,0 2,0 3,0", "0,1 1,1 2,1 3,1"}},       {0, {"0,0 1,0 2,0 3,0", "0,1 1,1 2,1 3,1"}},
        {9, {"0,0 1,0 2,0 3,0", "0,1 1,1 2,1 3,1"}},       {2, {"3,0 2,0 1,0 0,0", "3,1 2,1 1,1 0,1"}},
        {3, {"3,1 2,1 1,1 0,1", "3,0 2,0 1,0 0,0"}},       {4, {"0,1 1,1 2,1 3,1", "0,0 1,0 2,0 3,0"}},
        {5, {"0,0 0,1", "1,0 1,1", "2,0 2,1", "3,0 3,1"}}, {6, {"0,1 0,0", "1,1 1,0", "2,1 2,0", "3,1 3,0"}},
        {7, {"3,1 3,0", "2,1 2,0", "1,1 1,0", "0,1 0,0"}}, {8, {"3,0 3,1", "2,0 2,1", "1,0 1,1", "0,0 0,1"}},
    };
    const RGBABitmap source = numbered(4, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto turned = source.oriented(c.orientation);
        ASSERT_TRUE(turned);
        EXPECT_EQ(names(*turned), c.rows);
        // The result must own separate pixels even where nothing is turned, as for orientation 1.
        EXPECT_NE(turned->image().pixels().data(), source.image().pixels().data());
    }
    EXPECT_EQ(names(source)[0], "0,0 1,0 2,0 3,0");
}

TEST(RGBABitmapTests, PasteCopiesTheOverlapOnly) {
    struct Case {
        std::int64_t x, y;
        std::vector<std::string> rows;
    };
    // The offset is where the source's top left corner lands in the target. At (-1, -1) target
    // pixel (0, 0) receives source pixel (1, 1), and the last row and column receive nothing. At x
    // = 3 the source begins just past the right edge, so there is no overlap.
    const Case cases[] = {
        {-1, -1, {"1,1 2,1 -", "1,2 2,2 -", "- - -"}},
        {3, 0, {"- - -", "- - -", "- - -"}},
        {1, 2, {"- - -", "- - -", "- 0,0 1,0"}},
        {0, 0, {"0,0 1,0 2,0", "0,1 1,1 2,1", "0,2 1,2 2,2"}},
    };
    const RGBABitmap source = numbered(3, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // The target starts out transparent, so "-" marks the pixels that the paste left alone.
        auto target = RGBABitmap::empty(3, 3, source);
        ASSERT_TRUE(target);
        target->paste(source, c.x, c.y);
        EXPECT_EQ(names(*target), c.rows);
    }
}

TEST(RGBABitmapTests, EmptyAndScaledRefuseSidesBelowOne) {
    const RGBABitmap source = numbered(3, 3);
    struct Case {
        std::int64_t width, height;
        bool made;
    };
    const Case cases[] = {{0, 10, false}, {10, 0, false}, {-1, 1, false}, {1, 1, true}, {7, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto empty = RGBABitmap::empty(c.width, c.height, source);
        auto scaled = source.scaled(c.width, c.height);
        EXPECT_EQ(empty.has_value(), c.made);
        EXPECT_EQ(scaled.has_value(), c.made);
        // A refused size has no bitmap to look into.
        if (!c.made) continue;
        EXPECT_EQ(scaled->width(), c.width);
        EXPECT_EQ(scaled->height(), c.height);
        for (auto byte : empty->image().pixels()) ASSERT_EQ(byte, 0);
    }
    // A picture over the size cap is refused before anything is allocated.
    EXPECT_FALSE(RGBABitmap::empty(RgbaImage::maximumPixels, 2, source));
}

TEST(RGBABitmapTests, ScalingKeepsFlatColourAndAveragesWhenReducing) {
    auto image = RgbaImage::create(4, 2);
    // Left half opaque white, right half opaque black.
    for (std::int64_t y = 0; y < 2; ++y)
        for (std::int64_t x = 0; x < 4; ++x) {
            auto pixel = image->row(y).subspan(static_cast<std::size_t>(x) * 4, 4);
            const std::uint8_t value = x < 2 ? 255 : 0;
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 255;
        }
    auto bitmap = RGBABitmap::from(*image);
    auto one = bitmap->scaled(1, 1);
    ASSERT_TRUE(one);
    // Four white and four black pixels average to 127.5; the tolerance leaves room for the
    // filter's rounding.
    EXPECT_NEAR(one->image().pixels()[0], 128, 2);
    EXPECT_EQ(one->image().pixels()[3], 255);
    auto wide = bitmap->scaled(8, 4);
    ASSERT_TRUE(wide);
    // The outermost columns are checked, since they lie away from the edge between white and
    // black, where enlarging may mix the two.
    EXPECT_EQ(wide->image().row(0)[0], 255);
    EXPECT_EQ(wide->image().row(3)[7 * 4], 0);
    EXPECT_EQ(wide->image().row(2)[7 * 4 + 3], 255);
}

TEST(RGBABitmapTests, FromPremultipliesAndKeepsTheSource) {
    auto image = RgbaImage::create(1, 1);
    auto pixel = image->pixels();
    // Premultiplied, these become (200·128 + 127) / 255 = 100 and (100·128 + 127) / 255 = 50 in
    // whole numbers.
    pixel[0] = 200, pixel[1] = 100, pixel[2] = 0, pixel[3] = 128;
    auto bitmap = RGBABitmap::from(*image);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->image().alpha(), RgbaImage::Alpha::premultiplied);
    EXPECT_EQ(bitmap->image().pixels()[0], 100);
    EXPECT_EQ(bitmap->image().pixels()[1], 50);
    EXPECT_EQ(image->pixels()[0], 200);
    EXPECT_EQ(bitmap->space(), nullptr);
    // Giving up the pixels comes last, after the checks that still read the bitmap.
    RgbaImage taken = std::move(*bitmap).take();
    EXPECT_EQ(taken.width(), 1);
}

}  // namespace
}  // namespace vorlith::platform
