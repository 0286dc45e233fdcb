/*
 * Checks how a request turns into a decoded size: the reduction factor, the centre crop and the
 * swap of sides for turned pictures. Pictures are built in the tests with colours that reveal
 * which columns survived. The remaining tests cover damaged input, where a bad file must raise the
 * matching error type while a bad EXIF block merely yields no orientation.
 */
#include "platform/image/ImageDecoding.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ExifOrientation.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlith::platform {
namespace {

using Size = ImageDecoding::Size;

TEST(ImageDecodingTests, ReductionFactorTakesTheLargestThatStillCovers) {
    struct Case {
        std::int64_t storedWidth, storedHeight;
        std::uint32_t orientation;
        std::int64_t width, height;
        int factor;
    };
    // The rows sit on both sides of a limit. A width of 751 just misses the eighth, 750, and falls
    // to 4. For 2000 × 1000 shown at 1001 wide, even half gives only 1000 columns, so the factor
    // is 1.
    const Case cases[] = {
        {6000, 4000, 1, 1440, 900, 4},  // 6000/8 = 750 < 1440; 6000/4 = 1500, 4000/4 = 1000
        {6000, 4000, 6, 1440, 900, 2},  // turned: 4000/4 = 1000 < 1440; 4000/2, 6000/2 cover
        {6000, 4000, 8, 1440, 900, 2}, {6000, 4000, 4, 1440, 900, 4},  // below 5 is not turned
        {6000, 4000, 1, 750, 500, 8},                                  // exactly the eighth still covers
        {6000, 4000, 1, 751, 500, 4},  {2000, 1000, 1, 1001, 500, 1},  // less than twice the need
        {0, 1000, 1, 10, 10, 1},                                       // no stored size: no reduction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedWidth) + "x" + std::to_string(c.storedHeight) + " o" +
                     std::to_string(c.orientation) + " -> " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ImageDecoding::reductionFactor(c.storedWidth, c.storedHeight, c.orientation, c.width, c.height),
                  c.factor);
    }
}

TEST(ImageDecodingTests, CenterCropCutsTheOddColumnOnTheRight) {
    // 5001 × 3, each column's red channel its index modulo 256, green its index / 256.
    std::vector<std::uint8_t> rgba(5001 * 3 * 4);
    // Column numbers don't fit in one byte, so they are split over two channels: column 4999 has
    // red 135 and green 19, as 19 × 256 + 135 = 4999.
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 5001; ++x) {
            auto* pixel = &rgba[(y * 5001 + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(x % 256);
            pixel[1] = static_cast<std::uint8_t>(x / 256);
            // Opaque on purpose: the crop premultiplies the picture, and only full alpha leaves
            // the column numbers unchanged.
            pixel[3] = 255;
        }
    vorlith::testing::TemporaryFolder folder;
    const auto path = folder / "wide.png";
    auto png = testing::encodePng(rgba, 5001, 3);
    writeFileAtomically(path, std::string(png.begin(), png.end()));

    // Both differences are 1, and 1 / 2 rounds down to 0, so the crop starts at column 0 and row
    // 0.
    auto decoded = ImageDecoding::image(path, Size{Size::Case::center, 5000, 2});
    ASSERT_EQ(decoded.image.width(), 5000);
    ASSERT_EQ(decoded.image.height(), 2);
    EXPECT_EQ(decoded.orientation, 1u);
    // Column 0 stays; the extra column, 5000, is gone; the extra row is cut at the bottom.
    auto first = decoded.image.row(0);
    EXPECT_EQ(first[0], 0);
    // Puts the column number together again from its two channels. A crop that started one column
    // further right would give 5000.
    EXPECT_EQ(first[4999 * 4] + 256 * first[4999 * 4 + 1], 4999);

    // Covering keeps every column of a PNG (libpng cannot reduce).
    auto whole = ImageDecoding::image(path, Size{Size::Case::covering, 100, 1});
    EXPECT_EQ(whole.image.width(), 5001);

    // A picture smaller than the display is not cut.
    auto small = ImageDecoding::centerCropped(std::move(decoded.image), 6000, 1);
    // The width of 5000 is below the requested 6000 and stays, while the height is still cut from
    // 2 to 1. `decoded.image` was moved from and must not be used after this.
    EXPECT_EQ(small.width(), 5000);
    EXPECT_EQ(small.height(), 1);
}

TEST(ImageDecodingTests, JpegIsReducedWhileDecodingAndReportsItsOrientation) {
    const auto plain = testing::twoColourJpeg(800, 400);
    struct Case {
        std::uint16_t orientation;  // 0: no EXIF block
        Size size;
        std::int64_t width, height;
        std::uint32_t reported;
    };
    // An eighth of 800 × 400 is 100 × 50, so asking for 101 columns falls back to a quarter, 200 ×
    // 100. Orientation 8 swaps 50 × 100 into 100 × 50, which the eighth covers exactly. The
    // upright centre crop to 300 × 700 keeps all 400 rows because there are no more.
    const Case cases[] = {
        {0, {Size::Case::covering, 100, 50}, 100, 50, 1},
        {0, {Size::Case::covering, 101, 50}, 200, 100, 1},
        {6, {Size::Case::covering, 100, 50}, 200, 100, 6},  // needs 100 across 400 stored rows
        {8, {Size::Case::covering, 50, 100}, 100, 50, 8},
        {6, {Size::Case::center, 300, 700}, 700, 300, 6},  // cropped in the stored orientation
        {0, {Size::Case::center, 300, 700}, 300, 400, 1},
        {9, {Size::Case::covering, 100, 50}, 100, 50, 1},  // no orientation: shown as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        // An orientation of 0 stands for the plain file, so the test also covers a JPEG without
        // the block.
        const auto bytes = c.orientation ? testing::withExifOrientation(plain, c.orientation) : plain;
        if (c.orientation) {
            // readJpeg passes the stored number on, 9 included; ImageDecoding::image is what turns
            // 9 into 1, as the `reported` column expects.
            EXPECT_EQ(ExifOrientation::readJpeg(bytes), c.orientation);
        }
        auto decoded = ImageDecoding::image(std::span<const std::uint8_t>(bytes), c.size);
        EXPECT_EQ(decoded.image.width(), c.width);
        EXPECT_EQ(decoded.image.height(), c.height);
        EXPECT_EQ(decoded.orientation, c.reported);
        // The left edge is still red, the right edge blue.
        auto row = decoded.image.row(decoded.image.height() / 2);
        // Red is byte 0 of the first pixel and blue byte 2 of the last. The 300-wide crop takes
        // columns 250 to 549 of 800, so it shows both colours only if it is centred. The loose
        // threshold leaves room for JPEG loss.
        EXPECT_GT(row[0], 200);
        EXPECT_GT(row[(static_cast<std::size_t>(decoded.image.width()) - 1) * 4 + 2], 200);
    }
}

TEST(ImageDecodingTests, BrokenOrOversizedFilesAreRefusedWithATypedError) {
    const auto jpeg = testing::twoColourJpeg(64, 64);
    const std::vector<std::uint8_t> truncated(jpeg.begin(),
                                              jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    // A PNG header claiming 20000 × 20000: refused from the header, before any pixel memory.
    std::vector<std::uint8_t> huge = testing::encodePng(std::vector<std::uint8_t>(4, 255), 1, 1);
    // The width and height follow the 8-byte signature and the 8 bytes of chunk length and type.
    // 0x4E20 is 20000, above the maximumSide of 16384.
    huge[16] = 0, huge[17] = 0, huge[18] = 0x4E, huge[19] = 0x20;  // width 20000
    huge[20] = 0, huge[21] = 0, huge[22] = 0x4E, huge[23] = 0x20;  // height 20000
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    // The list holds pointers because an initializer_list of vectors would copy each one.
    for (const std::vector<std::uint8_t>* bytes :
         std::initializer_list<const std::vector<std::uint8_t>*>{&truncated, &huge, &text}) {
        EXPECT_THROW(
            (void)ImageDecoding::image(std::span<const std::uint8_t>(*bytes), Size{Size::Case::covering, 10, 10}),
            ImageError);
    }
    vorlith::testing::TemporaryFolder folder;
    // A missing file gives FileError, not ImageError, so a caller can tell the two apart. The
    // default size plays no part, since reading fails first.
    EXPECT_THROW((void)ImageDecoding::image(folder / "missing.jpg", Size{}), FileError);
}

TEST(ImageDecodingTests, MalformedExifBlocksGiveNoOrientation) {
    const auto jpeg = testing::twoColourJpeg(8, 8);
    EXPECT_EQ(ExifOrientation::readJpeg(jpeg), std::nullopt);
    auto exif = testing::withExifOrientation(jpeg, 3);
    EXPECT_EQ(ExifOrientation::readJpeg(exif), 3u);
    // The index skips 2 bytes of start marker, 4 of segment marker and length and 6 of prefix,
    // then takes byte 7 of the TIFF part, the last byte of the directory offset held in bytes 4 to
    // 7.
    exif[2 + 4 + 6 + 7] = 0xFF;  // IFD offset far past the segment
    EXPECT_EQ(ExifOrientation::readJpeg(exif), std::nullopt);
    // The smallest little-endian block that works: an 8-byte header pointing at offset 8, a count
    // of 1, then one entry with tag 0x0112, type 3, count 1 and value 8.
    const std::vector<std::uint8_t> little = {'I',  'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                                              0x01, 3,   0,  1, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(ExifOrientation::readTiff(little), 8u);
    // Twelve bytes end right after the tag, so the tag matches but the read of its type fails.
    EXPECT_EQ(ExifOrientation::readTiff(std::span(little).first(12)), std::nullopt);
}

}  // namespace
}  // namespace vorlith::platform
