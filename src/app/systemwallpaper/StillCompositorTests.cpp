/*
 * Checks the placement arithmetic, the pixels of composed stills and the JPEG left on disk. Solid
 * red frames keep the results readable: a red pixel belongs to the frame and a black one to the
 * canvas, so an edge can be pinned by two neighbouring samples. `pixelAt` counts rows from the
 * top, whereas `placement` measures from the lower left, so a vertical position has to be
 * converted between them.
 */
#include "app/systemwallpaper/StillCompositor.h"

#include "platform/image/JpegDecoder.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

// An opaque frame of one colour, or with a transparent left half.
platform::RgbaImage solidFrame(std::int64_t width, std::int64_t height, std::array<std::uint8_t, 4> rgba) {
    auto image = platform::RgbaImage::create(width, height, platform::RgbaImage::Alpha::premultiplied);
    auto pixels = image->pixels();
    for (std::size_t index = 0; index < pixels.size(); index += 4) std::copy(rgba.begin(), rgba.end(), &pixels[index]);
    return std::move(*image);
}

// Each pixel takes four bytes, so pixel x begins at byte 4x of its row.
std::array<std::uint8_t, 4> pixelAt(const platform::RgbaImage& image, std::int64_t x, std::int64_t y) {
    auto row = image.row(y);
    return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
}

constexpr std::array<std::uint8_t, 4> red{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 255};

TEST(StillCompositorTest, PlacesByScaleMode) {
    struct Case {
        const char* name;
        double imageWidth, imageHeight, canvasWidth, canvasHeight;
        ScaleMode mode;
        platform::ImageRect expected;
    };
    // Fit takes the smaller scale, 800/1000 = 0.8, giving 800 × 400 with (800 - 400)/2 = 200
    // below. Fill takes the larger, 800/500 = 1.6, giving 1600 × 800 and (800 - 1600)/2 = -400 at
    // the left. The centred margins are 100.5 and -99.5; the second becomes -100, which tells
    // flooring from cutting off the fraction.
    const Case cases[] = {
        {"fit keeps the whole frame", 1000, 500, 800, 800, ScaleMode::fit, {0, 200, 800, 400}},
        {"fill covers and cuts evenly", 1000, 500, 800, 800, ScaleMode::fill, {-400, 0, 1600, 800}},
        {"center floors an odd margin", 100, 100, 301, 301, ScaleMode::center, {100, 100, 100, 100}},
        {"stretch ignores the aspect", 10, 700, 300, 20, ScaleMode::stretch, {0, 0, 300, 20}},
        {"center of a larger frame goes negative", 500, 500, 301, 301, ScaleMode::center, {-100, -100, 500, 500}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(StillCompositor::placement(item.imageWidth, item.imageHeight, item.canvasWidth, item.canvasHeight,
                                             item.mode),
                  item.expected)
            << item.name;
    }
}

TEST(StillCompositorTest, CompositesOpaqueStillsOfTheExactSize) {
    // The same size in every mode: the frame's own pixels, opaque.
    auto frame = solidFrame(64, 36, red);
    // With frame and canvas of equal size no mode has anything to scale or move, so two opposite
    // corners must be red in each.
    for (ScaleMode mode : allScaleModes) {
        auto still = StillCompositor::composite(frame, 64, 36, mode);
        ASSERT_TRUE(still) << toString(mode);
        EXPECT_EQ(still->width(), 64);
        EXPECT_EQ(pixelAt(*still, 0, 0), red);
        EXPECT_EQ(pixelAt(*still, 63, 35), red);
    }

    // A centred 100 × 100 frame in 301 × 301: 101 black rows above and 100 below, 100
    // black columns left and 101 right.
    auto centred = StillCompositor::composite(solidFrame(100, 100, red), 301, 301, ScaleMode::center);
    ASSERT_TRUE(centred);
    // Each pair of samples straddles one edge. The frame sits 100 rows above the bottom, so its
    // first row from the top is 301 - 100 - 100 = 101 and its last is 200.
    EXPECT_EQ(pixelAt(*centred, 150, 100), black);
    EXPECT_EQ(pixelAt(*centred, 150, 101), red);
    EXPECT_EQ(pixelAt(*centred, 150, 200), red);
    EXPECT_EQ(pixelAt(*centred, 150, 201), black);
    EXPECT_EQ(pixelAt(*centred, 99, 150), black);
    EXPECT_EQ(pixelAt(*centred, 100, 150), red);
    EXPECT_EQ(pixelAt(*centred, 199, 150), red);
    EXPECT_EQ(pixelAt(*centred, 200, 150), black);

    // A placed band thinner than half a pixel still shows one pixel wide.
    auto band = StillCompositor::composite(solidFrame(1000, 1, red), 100, 100, ScaleMode::fit);
    ASSERT_TRUE(band);
    int redRows = 0;
    // The comparison adds 1 for a red row and 0 for another, so the sum counts the rows the band
    // covers in column 50.
    for (int y = 0; y < 100; ++y) redRows += pixelAt(*band, 50, y) == red;
    EXPECT_EQ(redRows, 1);

    // Transparent frame pixels become black, never transparent.
    auto clear = StillCompositor::composite(solidFrame(8, 8, {0, 0, 0, 0}), 8, 8, ScaleMode::fill);
    ASSERT_TRUE(clear);
    EXPECT_EQ(pixelAt(*clear, 3, 3), black);
}

TEST(StillCompositorTest, RefusesEmptySizes) {
    auto frame = solidFrame(4, 4, red);
    // {10, 0.5} is positive but its height truncates to 0. NaN and infinity stand for sizes that
    // can't be turned into a pixel count at all.
    const std::pair<double, double> sizes[] = {{0, 0}, {-5, 10}, {10, 0.5}, {NAN, 10}, {INFINITY, 10}};
    for (auto [width, height] : sizes)
        EXPECT_FALSE(StillCompositor::composite(frame, width, height, ScaleMode::fill)) << width << "x" << height;
}

TEST(StillCompositorTest, WritesJPEGsWhole) {
    testing::TemporaryFolder folder;
    const auto target = folder / "still.jpg";
    // The target exists beforehand with text that is no JPEG, so the size read back below can come
    // only from a write that replaced it.
    folder.write("still.jpg", "an older still");
    auto still = StillCompositor::composite(solidFrame(32, 16, red), 32, 16, ScaleMode::fill);
    ASSERT_TRUE(still);
    ASSERT_TRUE(StillCompositor::writeJPEG(*still, target));
    std::ifstream file(target, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    // JPEG changes pixel values, so the test compares the size in the file and not the colours.
    auto size = platform::JpegDecoder::readSize(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 32);
    EXPECT_EQ(size->height, 16);

    // A write into a folder that is gone fails, leaving no temporary file behind.
    EXPECT_FALSE(StillCompositor::writeJPEG(*still, folder / "gone" / "still.jpg"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    // The one entry is still.jpg: the temporary file of the first write was renamed to it, and the
    // second write couldn't create one in a missing folder.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vorlith
