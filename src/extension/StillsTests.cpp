/*
 * Checks Stills::decode and Stills::writeThumbnail against real files in a temporary folder. A
 * helper encodes flat JPEGs of a known size and red value and can splice in an EXIF orientation,
 * so the expected dimensions and colour follow from its arguments. The tests then read the results
 * back: decoded sizes on the scaled and the whole path, and the thumbnail decoded again from the
 * JPEG that was written. Unreadable input has to come back as null or false.
 */
#include "extension/Stills.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/JpegEncoder.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

// A flat JPEG of `width` × `height`, with an EXIF orientation when one is given.
std::filesystem::path writeStillFile(const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                                     std::uint8_t red, std::optional<std::uint16_t> orientation = std::nullopt) {
    auto picture = *platform::RgbaImage::create(width, height);
    // Four bytes a pixel, red first and alpha fourth; 255 makes the picture opaque.
    for (std::size_t index = 0; index < picture.pixels().size(); index += 4) {
        picture.pixels()[index] = red;
        picture.pixels()[index + 3] = 255;
    }
    auto bytes = platform::JpegEncoder::encode(picture, 90);
    // The segment's length field, 0x0022 or 34, counts itself but not the FF E1 marker: 2 bytes of
    // length, 6 of "Exif" with two zeros, 8 of TIFF header, 2 of entry count, 12 of entry and 4 of
    // next-IFD offset. Another entry would raise it by 12. Only the orientation's low byte is
    // written, enough for the EXIF values 1 to 8.
    if (orientation) {
        // APP1 "Exif" with one little-endian IFD entry: tag 0x0112, SHORT, count 1.
        std::vector<std::uint8_t> app1{0xFF,
                                       0xE1,
                                       0x00,
                                       0x22,
                                       'E',
                                       'x',
                                       'i',
                                       'f',
                                       0,
                                       0,
                                       'I',
                                       'I',
                                       0x2A,
                                       0,
                                       8,
                                       0,
                                       0,
                                       0,
                                       1,
                                       0,
                                       0x12,
                                       0x01,
                                       3,
                                       0,
                                       1,
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(*orientation),
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
        // A JPEG opens with the two-byte marker FF D8, which has to stay first, so the segment
        // goes in right behind it.
        bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
    }
    platform::writeFileAtomically(file, bytes);
    return file;
}

TEST(Stills, DecodesNoLargerThanTheSurfaceNeeds) {
    testing::TemporaryFolder folder;
    const auto wide = writeStillFile(folder / "wide.jpg", 400, 300, 200);
    struct Case {
        std::int64_t maxPixels;
        std::int64_t width, height;
    };
    // For 288 the factor is 288 / 400 = 0.72, and 300 × 0.72 gives 216. At 400 the longer side
    // does not exceed the limit, so nothing is scaled.
    for (const auto& entry : {Case{288, 288, 216}, Case{400, 400, 300}, Case{0, 400, 300}, Case{-1, 400, 300}}) {
        auto still = Stills::decode(wide, entry.maxPixels);
        ASSERT_TRUE(still) << entry.maxPixels;
        EXPECT_EQ(still->width(), entry.width) << entry.maxPixels;
        EXPECT_EQ(still->height(), entry.height) << entry.maxPixels;
        EXPECT_EQ(still->alpha(), platform::RgbaImage::Alpha::premultiplied);
    }
    // Turned upright only on the scaled path.
    const auto turned = writeStillFile(folder / "turned.jpg", 40, 20, 200, 6);
    // The 40 × 20 file is fitted to 20 × 10 as stored; orientation 6, a quarter turn, then swaps
    // the sides.
    auto scaled = Stills::decode(turned, 20);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), 10);
    EXPECT_EQ(scaled->height(), 20);
    auto whole = Stills::decode(turned, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 40);

    platform::writeFileAtomically(folder / "text.jpg", std::string_view("not a picture"));
    EXPECT_FALSE(Stills::decode(folder / "text.jpg", 100));
    EXPECT_FALSE(Stills::decode(folder / "missing.jpg", 100));
}

TEST(Stills, WritesTheTileThumbnail) {
    testing::TemporaryFolder folder;
    const auto still = writeStillFile(folder / "still.jpg", 1920, 1080, 200);
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> still;
        bool written;
        std::int64_t width, height;
        int red;
    };
    // 640 / 1920 is a third, which brings 1080 to 360, the placeholder's size as well; only the
    // red value tells the two apart.
    const std::vector<Case> cases{
        {"a still", still, true, 640, 360, 200},
        {"no still", std::nullopt, true, 640, 360, 38},
        {"an unreadable still", folder / "missing.jpg", false, 0, 0, 0},
    };
    for (const auto& entry : cases) {
        const auto thumbnail = folder / (std::string(entry.name) + ".jpg");
        EXPECT_EQ(Stills::writeThumbnail(entry.still, thumbnail), entry.written) << entry.name;
        // A still that cannot be read fails before anything is written, so no file may be left
        // behind.
        EXPECT_EQ(std::filesystem::exists(thumbnail), entry.written) << entry.name;
        if (!entry.written) continue;
        auto decoded =
            platform::ImageDecoding::image(thumbnail, {platform::ImageDecoding::Size::Case::covering, 16384, 16384})
                .image;
        EXPECT_EQ(decoded.width(), entry.width) << entry.name;
        EXPECT_EQ(decoded.height(), entry.height) << entry.name;
        // Byte 40 of a row is the red of pixel 10. The margin of 4 allows for JPEG loss, which the
        // still has been through twice.
        EXPECT_NEAR(decoded.row(10)[40], entry.red, 4) << entry.name;
    }
}

}  // namespace
}  // namespace vorlith
