/*
 * Checks the size and colour of the still written for a scene's background. Each case renders a
 * flat picture, hands it to the writer with a canvas size, then decodes the PNG from disk, so the
 * whole path through scaling, encoding and file output is covered.
 */
#include "core/import/SceneImport.h"

#include "core/still/WESceneBackground.h"
#include "platform/image/PngDecoder.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith {
namespace {

// One opaque colour everywhere, so scaling by any factor should leave each pixel as it was, apart
// from rounding. The loop steps over four bytes a pixel.
platform::RgbaImage filled(std::int64_t width, std::int64_t height) {
    auto image = platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image->pixels().size(); i += 4) {
        image->pixels()[i] = 200;
        image->pixels()[i + 1] = 40;
        image->pixels()[i + 2] = 90;
        image->pixels()[i + 3] = 255;
    }
    return std::move(*image);
}

platform::RgbaImage readPng(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return platform::PngDecoder::decode(bytes, 1 << 16);
}

// The still is written as large as the scene's canvas, whatever resolution its sharpest
// texture gave the rendering, and its colours survive the scaling.
TEST(SceneImportBackground, TheStillIsWrittenAtTheCanvasSize) {
    struct Case {
        const char* name;
        std::int64_t stillWidth, stillHeight;
        double canvasWidth, canvasHeight;
        std::int64_t width, height;
    };
    // The fractional canvas rounds to the nearest pixel (719.5 gives 720), and the oversized one
    // shrinks by one factor for both sides: 20000 × 0.4096 = 8192 and 10000 × 0.4096 = 4096.
    const Case cases[] = {
        {"a small background texture", 128, 72, 1920, 1080, 1920, 1080},
        {"already the canvas size", 1920, 1080, 1920, 1080, 1920, 1080},
        {"a fractional canvas", 64, 36, 1279.6, 719.5, 1280, 720},
        {"a canvas past the largest still", 100, 50, 20000, 10000, 8192, 4096},
    };
    for (const auto& test : cases) {
        // A new folder for each case keeps an earlier case's background.png from being read as
        // this one's result.
        testing::TemporaryFolder folder;
        WESceneResult result{
            WESceneResult::Image{filled(test.stillWidth, test.stillHeight), test.canvasWidth, test.canvasHeight, 0}};
        EXPECT_EQ(SceneImport::writeSceneBackground(result, folder.path()), WallpaperKind::image) << test.name;
        const auto written = readPng(folder.path() / "background.png");
        EXPECT_EQ(written.width(), test.width) << test.name;
        EXPECT_EQ(written.height(), test.height) << test.name;
        const auto middle =
            written.row(written.height() / 2).subspan(static_cast<std::size_t>(written.width() / 2) * 4, 4);
        EXPECT_NEAR(middle[0], 200, 1) << test.name;
        EXPECT_NEAR(middle[1], 40, 1) << test.name;
        EXPECT_NEAR(middle[2], 90, 1) << test.name;
        EXPECT_EQ(middle[3], 255) << test.name;
    }
}

}  // namespace
}  // namespace vorlith
