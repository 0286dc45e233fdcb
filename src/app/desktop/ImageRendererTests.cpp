/*
 * Checks when the image renderer decodes, which result it shows and what captures receive. The
 * fixture's workers and loop run only when a test tells them to, so a test can look at the state
 * between queuing a decode, running it and delivering its result. Pictures are generated and
 * written to a temporary folder, with sizes chosen so that the decoded width and height reveal
 * which request produced them.
 */
#include "app/desktop/ImageRenderer.h"

#include "platform/image/ImageTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Size = platform::ImageDecoding::Size;

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class ImageRendererTests : public ::testing::Test {
protected:
    // One pass is not enough: a finished worker task hands its result to the loop, and what runs
    // there may queue more work. It stops when neither side ran anything.
    void settle() {
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }
    // A display of `width` × `height` points at one pixel per point.
    std::shared_ptr<ImageRenderer> make(const std::filesystem::path& file, double width, double height) {
        return ImageRenderer::make(file, width, height, 1, ImageRenderer::Services{workers, loop});
    }
    // An orientation of 0 writes no EXIF tag at all, which differs from an explicit 1.
    std::filesystem::path jpeg(const char* name, std::uint32_t width, std::uint32_t height,
                               std::uint16_t orientation = 0) {
        auto bytes = platform::testing::twoColourJpeg(width, height);
        if (orientation != 0) bytes = platform::testing::withExifOrientation(bytes, orientation);
        return folder.write(name, asText(bytes));
    }

    // The renderers keep references to the loop and the workers. They are locals of the test
    // bodies, so they are gone before these members are destroyed.
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
};

// The 6000 × 4000 on 1440 × 900 cases, at a tenth of the size: factor 4, or 2 when the file
// stores the picture turned.
TEST_F(ImageRendererTests, DecodesReducedToTheDisplaysSize) {
    struct Case {
        std::uint16_t orientation;
        std::int64_t width, height;
    };
    // A quarter of 600 × 400 is 150 × 100, which covers 144 × 90. Orientation 6 swaps the sides on
    // screen, so a quarter would be only 100 wide where 144 are needed; half gives 200 × 300
    // upright, stored as 300 × 200.
    for (const Case& c : std::vector<Case>{{0, 150, 100}, {6, 300, 200}, {1, 150, 100}}) {
        SCOPED_TRACE(c.orientation);
        const auto renderer = make(jpeg("photo.jpg", 600, 400, c.orientation), 144, 90);
        EXPECT_EQ(renderer->decodedSize(), (Size{Size::Case::covering, 144, 90}));
        // The request is recorded as soon as the renderer is made, but no pixels arrive until the
        // queues run.
        EXPECT_EQ(renderer->imageLayer().contents, nullptr);
        settle();
        ASSERT_NE(renderer->imageLayer().contents, nullptr);
        EXPECT_EQ(renderer->imageLayer().contents->width(), c.width);
        EXPECT_EQ(renderer->imageLayer().contents->height(), c.height);
        EXPECT_EQ(renderer->orientation(), c.orientation == 0 ? 1u : c.orientation);
    }
}

TEST_F(ImageRendererTests, DecodesAgainOnlyOnGrowthOrACentreChange) {
    const auto renderer = make(jpeg("photo.jpg", 64, 64), 10, 10);
    settle();
    struct Step {
        const char* name;
        std::function<void()> action;
        bool decodes;
    };
    // The steps build on each other, since each need is compared with the last request. "larger"
    // grows only the width, from 10 to 20. "center to stretch" decodes at 8 × 8 although a 20 × 10
    // covering picture was decoded earlier, because the center request has replaced that one.
    const std::vector<Step> steps = {
        {"laid out at the display size", [&] { renderer->view()->setFrameSize(10, 10); }, false},
        {"smaller", [&] { renderer->view()->setFrameSize(5, 8); }, false},
        {"larger", [&] { renderer->view()->setFrameSize(20, 10); }, true},
        {"fill to fit", [&] { renderer->setScaleMode(ScaleMode::fit); }, false},
        {"fit to center", [&] { renderer->setScaleMode(ScaleMode::center); }, true},
        {"center smaller", [&] { renderer->view()->setFrameSize(8, 8); }, false},
        {"center to stretch", [&] { renderer->setScaleMode(ScaleMode::stretch); }, true},
        {"sharper display",
         [&] {
             renderer->view()->setFrameSize(8, 8);
             renderer->view()->viewDidChangeBackingProperties();
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        // Counted before settling, which would empty the queue.
        EXPECT_EQ(workers.queued(), step.decodes ? 1u : 0u);
        settle();
    }
    EXPECT_EQ(renderer->decodedSize(), (Size{Size::Case::covering, 8, 8}));
}

TEST_F(ImageRendererTests, CenterModeCropsTheOddColumnOnTheRight) {
    // 5001 × 2: every column black but the last, which is white.
    std::vector<std::uint8_t> rgba(5001 * 2 * 4, 0);
    // Sets each alpha byte, so the black columns are opaque.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    for (const std::size_t row : {0u, 1u}) {
        for (std::size_t c = 0; c < 3; ++c) rgba[(row * 5001 + 5000) * 4 + c] = 255;
    }
    const auto renderer = make(folder.write("wide.png", asText(platform::testing::encodePng(rgba, 5001, 2))), 5000, 2);
    // Replaces the covering request made at construction before any worker has run, so only the
    // centered picture is shown.
    renderer->setScaleMode(ScaleMode::center);
    settle();
    const auto& contents = renderer->imageLayer().contents;
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->width(), 5000);
    // This is the red byte of the last pixel in the first row. Had the crop dropped the left
    // column instead, the white one would sit here and give 255.
    EXPECT_EQ(contents->pixels()[4999 * 4], 0);  // the white column is gone
}

TEST_F(ImageRendererTests, CapturesWaitForTheDecodeAndComeUpright) {
    const auto renderer = make(jpeg("turned.jpg", 40, 20, 8), 40, 20);
    FrameImage waited;
    // Asked while the decode is still queued, so this capture is held back and answered together
    // with it.
    renderer->captureFrame([&](FrameImage image) { waited = std::move(image); });
    settle();
    ASSERT_NE(waited, nullptr);
    EXPECT_EQ(waited, renderer->imageLayer().contents);  // the decode itself, as stored
    FrameImage upright;
    // Orientation 8 is a quarter turn, so this capture goes through a worker and needs settling
    // again; 40 × 20 becomes 20 × 40.
    renderer->captureFrame([&](FrameImage image) { upright = std::move(image); });
    settle();
    ASSERT_NE(upright, nullptr);
    EXPECT_EQ(upright->width(), 20);
    EXPECT_EQ(upright->height(), 40);

    renderer->tearDown();
    renderer->tearDown();
    EXPECT_EQ(renderer->imageLayer().contents, nullptr);
    // The optional tells a completion called with null from one that was not called. Nothing is
    // settled here, so the answer must come at once.
    std::optional<FrameImage> late;
    renderer->captureFrame([&](FrameImage image) { late = std::move(image); });
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, nullptr);
}

TEST_F(ImageRendererTests, FailedDecodeLogsOncePerSizeAndKeepsThePreviousPicture) {
    testing::CaptureLogSink log;
    const auto missing = make(folder / "missing.jpg", 10, 10);
    std::optional<FrameImage> captured;
    missing->captureFrame([&](FrameImage image) { captured = std::move(image); });
    settle();
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, nullptr);
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 1u);
    // The message says what went wrong, not only with which file.
    const auto failure = log.messages(platform::LogLevel::error).at(0);
    EXPECT_NE(failure.find("missing.jpg: "), std::string::npos) << failure;
    // The searched text has 13 characters, so exceeding its position by more than 14 means at
    // least two characters of reason follow it.
    EXPECT_GT(failure.size(), failure.find("missing.jpg: ") + 14) << failure;
    // The same 10 × 10 as the failed request, so no second attempt is queued.
    missing->view()->setFrameSize(10, 10);
    EXPECT_EQ(workers.queued(), 0u);

    // A file that breaks after it was shown: the old picture stays.
    const auto file = jpeg("photo.jpg", 32, 32);
    const auto renderer = make(file, 10, 10);
    settle();
    const auto shown = renderer->imageLayer().contents;
    ASSERT_NE(shown, nullptr);
    folder.write("photo.jpg", "broken");
    // Growth is what forces the file to be read again, now with its broken content.
    renderer->view()->setFrameSize(20, 20);
    settle();
    EXPECT_EQ(renderer->imageLayer().contents, shown);
    ASSERT_EQ(log.messages(platform::LogLevel::error).size(), 2u);
    EXPECT_NE(log.messages(platform::LogLevel::error)[1].find("photo.jpg: "), std::string::npos);
}

TEST_F(ImageRendererTests, SupersededDecodeIsDropped) {
    const auto renderer = make(jpeg("photo.jpg", 64, 64), 8, 8);
    renderer->view()->setFrameSize(32, 32);
    EXPECT_EQ(workers.queued(), 2u);
    // The older decode's result arrives, but only the newer one may show.
    workers.runNext();
    loop.runUntilIdle();
    EXPECT_EQ(renderer->imageLayer().contents, nullptr);
    workers.runNext();
    loop.runUntilIdle();
    ASSERT_NE(renderer->imageLayer().contents, nullptr);
    // Half of 64 is 32, the size of the second request; the first one asked for only 8 × 8.
    EXPECT_EQ(renderer->imageLayer().contents->width(), 32);
}

}  // namespace
}  // namespace vorlith
