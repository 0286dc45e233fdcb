#include "app/desktop/GIFRenderer.h"

#include "platform/image/ImageTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::testing::GifFrame;
using namespace std::chrono_literals;

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A window system that scales frames itself: what the renderer hands it.
class RecordingFrameView final : public platform::ScaledFrameView {
public:
    std::shared_ptr<platform::NativeView> nativeView() const override { return native_; }
    void setGravity(platform::ContentsGravity gravity, double contentsScale) override {
        this->gravity = gravity;
        this->contentsScale = contentsScale;
    }
    void show(std::shared_ptr<const platform::RgbaImage> frame) override { frames.push_back(std::move(frame)); }

    std::optional<platform::ContentsGravity> gravity;
    double contentsScale = 0;
    std::vector<std::shared_ptr<const platform::RgbaImage>> frames;

private:
    std::shared_ptr<platform::NativeView> native_ = std::make_shared<platform::NativeView>();
};

class GIFRendererTests : public ::testing::Test {
protected:
    void settle() {
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }
    std::shared_ptr<GIFRenderer> make(const std::filesystem::path& file,
                                      std::shared_ptr<platform::ScaledFrameView> frameView = nullptr) {
        return GIFRenderer::make(file, 2,
                                 GIFRenderer::Services{cache, workers, loop, [frameView] { return frameView; }});
    }
    // Red, green, blue frames of 0.5 s, 0.005 s and no delay.
    std::filesystem::path threeFrames() {
        return folder.write("three.gif",
                            asText(platform::testing::makeGif(4, 4,
                                                              {GifFrame{0, 0, 4, 4, 1, 50}, GifFrame{0, 0, 4, 4, 2, 0},
                                                               GifFrame{0, 0, 4, 4, 3, std::nullopt}})));
    }
    // The first byte of the shown frame: 255 for red, 0 for green and blue.
    static std::string colourOf(const GIFRenderer& renderer) { return colourOf(renderer.frameLayer().contents); }
    static std::string colourOf(const std::shared_ptr<const platform::RgbaImage>& contents) {
        if (!contents) return "none";
        const auto pixels = contents->pixels();
        if (pixels[0] == 255) return "red";
        if (pixels[1] == 255) return "green";
        if (pixels[2] == 255) return "blue";
        return "other";
    }
    std::vector<double> pendingDelays() const {
        std::vector<double> delays;
        for (const auto& timer : loop.pendingTimers())
            delays.push_back(std::chrono::duration<double>(timer.delay).count());
        return delays;
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
    AnimatedImageCache cache{workers, loop};
};

TEST_F(GIFRendererTests, CachedAnimationStepsByEachFrameDelayAndLoops) {
    const auto renderer = make(threeFrames());
    EXPECT_EQ(colourOf(*renderer), "none");
    renderer->setPaused(false);  // before the header: no timer yet
    EXPECT_TRUE(loop.pendingTimers().empty());
    settle();
    EXPECT_EQ(colourOf(*renderer), "red");
    ASSERT_EQ(pendingDelays(), std::vector<double>{0.5});
    const std::vector<std::pair<std::string, double>> steps = {
        {"green", 0.1}, {"blue", 0.1}, {"red", 0.5}, {"green", 0.1}};
    for (const auto& [colour, delay] : steps) {
        ASSERT_TRUE(loop.fireNextTimer());
        EXPECT_EQ(colourOf(*renderer), colour);
        EXPECT_EQ(pendingDelays(), std::vector<double>{delay});
    }
    renderer->tearDown();
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_EQ(colourOf(*renderer), "none");
}

// A busy main loop fires a timer late; the next frame still comes at its own due time, so
// the lateness does not add up frame after frame (it did: a 100 ms animation ran at half pace).
TEST_F(GIFRendererTests, ATimerFiredLateKeepsTheNextFrameOnItsDueTime) {
    const auto renderer = make(threeFrames());
    settle();
    renderer->setPaused(false);
    ASSERT_EQ(pendingDelays(), std::vector<double>{0.5});
    loop.fakeClock().advance(530ms);  // the loop was busy when red's 0.5 s ran out
    ASSERT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(colourOf(*renderer), "green");
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_NEAR(pendingDelays()[0], 0.07, 1e-6) << "green is due 0.1 s after red's due time";
    // So late that red would be due before blue goes up: the count starts again from blue,
    // and no frame rushes to catch up.
    loop.fakeClock().advance(300ms);
    ASSERT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(colourOf(*renderer), "blue");
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_NEAR(pendingDelays()[0], 0.1, 1e-6);
    ASSERT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(colourOf(*renderer), "red");
    // A pause forgets the due times: the frame gets its whole delay again.
    renderer->setPaused(true);
    loop.fakeClock().advance(2s);
    renderer->setPaused(false);
    EXPECT_EQ(pendingDelays(), std::vector<double>{0.5});
}

TEST_F(GIFRendererTests, StartsPausedAndResumingGivesTheWholeDelayAgain) {
    const auto renderer = make(threeFrames());
    settle();
    EXPECT_EQ(colourOf(*renderer), "red");
    EXPECT_TRUE(loop.pendingTimers().empty());
    renderer->setPaused(false);
    loop.advance(300ms);
    renderer->setPaused(true);
    EXPECT_TRUE(loop.pendingTimers().empty());
    renderer->setPaused(false);
    loop.advance(499ms);
    EXPECT_EQ(colourOf(*renderer), "red");
    loop.advance(1ms);
    EXPECT_EQ(colourOf(*renderer), "green");
    renderer->tearDown();
    renderer->tearDown();
    renderer->setPaused(false);
    EXPECT_TRUE(loop.pendingTimers().empty());
    renderer->setScaleMode(ScaleMode::fit);
}

// Where the window system scales frames on a surface of its own, each frame goes there as it
// is, laid out as the scale mode says, and the window is not painted for it.
TEST_F(GIFRendererTests, FramesGoToTheWindowSystemsScalingViewWhereThereIsOne) {
    const auto view = std::make_shared<RecordingFrameView>();
    const auto renderer = make(threeFrames(), view);
    EXPECT_EQ(renderer->frameLayer().nativeView, view->nativeView());
    renderer->view()->setFrameSize(400, 300);
    EXPECT_EQ(view->gravity, platform::ContentsGravity::resizeAspectFill);
    EXPECT_EQ(view->contentsScale, 2);
    renderer->setScaleMode(ScaleMode::center);
    EXPECT_EQ(view->gravity, platform::ContentsGravity::center);
    settle();
    renderer->setPaused(false);
    ASSERT_TRUE(loop.fireNextTimer());
    ASSERT_TRUE(loop.fireNextTimer());
    std::vector<std::string> shown;
    for (const auto& frame : view->frames) shown.push_back(colourOf(frame));
    EXPECT_EQ(shown, (std::vector<std::string>{"red", "green", "blue"}));
    EXPECT_EQ(colourOf(*renderer), "none") << "the layer paints no frame itself";

    FrameImage captured;
    renderer->captureFrame([&](FrameImage frame) { captured = std::move(frame); });
    EXPECT_EQ(colourOf(captured), "red") << "captures still give the first frame";

    renderer->tearDown();
    EXPECT_EQ(view->frames.back(), nullptr) << "the view shows nothing once torn down";
}

TEST_F(GIFRendererTests, SingleFrameIsAStillAndCapturesAlwaysGiveTheFirstFrame) {
    const auto renderer = make(folder.write("one.gif", asText(platform::testing::makeGif(2, 2, {GifFrame{}}))));
    FrameImage early;
    bool earlyAnswered = false;
    renderer->captureFrame([&](FrameImage image) {
        earlyAnswered = true;
        early = std::move(image);
    });
    EXPECT_FALSE(earlyAnswered);
    renderer->setPaused(false);
    settle();
    EXPECT_TRUE(earlyAnswered);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early, renderer->frameLayer().contents);
    EXPECT_TRUE(loop.pendingTimers().empty());

    const auto animated = make(threeFrames());
    animated->setPaused(false);
    settle();
    ASSERT_TRUE(loop.fireNextTimer());
    FrameImage later;
    animated->captureFrame([&](FrameImage image) { later = std::move(image); });
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, animated->frameLayer().contents);
    EXPECT_EQ(later->pixels()[0], 255);  // red: frame 0
}

TEST_F(GIFRendererTests, FailedOpeningLogsAndAnswersCapturesWithNothing) {
    testing::CaptureLogSink log;
    const auto renderer = make(folder.write("broken.gif", "GIF89a broken"));
    std::optional<FrameImage> captured;
    renderer->captureFrame([&](FrameImage image) { captured = std::move(image); });
    settle();
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, nullptr);
    EXPECT_TRUE(log.contains("Could not decode GIF "));
    EXPECT_TRUE(log.contains("broken.gif"));
    renderer->captureFrame([&](FrameImage image) { captured = std::move(image); });
    EXPECT_EQ(*captured, nullptr);

    // Tearing down while opening answers with nothing too.
    const auto other = make(threeFrames());
    std::optional<FrameImage> pending;
    other->captureFrame([&](FrameImage image) { pending = std::move(image); });
    other->tearDown();
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, nullptr);
    settle();
    EXPECT_EQ(colourOf(*other), "none");
}

TEST_F(GIFRendererTests, DisplaysShareOneDecodeAndOutliveEachOther) {
    const auto file = threeFrames();
    const auto first = make(file);
    const auto second = make(file);
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(workers.queued(), 1u);
    first->setPaused(false);
    second->setPaused(false);
    settle();
    EXPECT_EQ(first->frameLayer().contents, second->frameLayer().contents);
    first->tearDown();
    EXPECT_EQ(cache.entryCount(), 1u);
    ASSERT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(colourOf(*second), "green");
    second->tearDown();
    EXPECT_EQ(cache.entryCount(), 0u);
}

// 1280 × 1024 × 4 × 30 is exactly the whole-cache limit, so this one streams.
TEST_F(GIFRendererTests, LargeAnimationStreamsOneFrameAheadWithoutCatchingUp) {
    std::vector<GifFrame> frames;
    for (int i = 0; i < 30; ++i) frames.push_back(GifFrame{0, 0, 1, 1, 1 + i % 3, 20});
    frames.front() = GifFrame{0, 0, 1280, 1024, 1, 20};
    const auto renderer = make(folder.write("large.gif", asText(platform::testing::makeGif(1280, 1024, frames))));
    renderer->setPaused(false);
    // The shared open, then the renderer's own decoder.
    workers.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(colourOf(*renderer), "none");
    workers.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(colourOf(*renderer), "red");
    EXPECT_EQ(pendingDelays(), std::vector<double>{0.2});
    // Frame 1's decode is queued; the timer fires before it is done: the frame waits.
    EXPECT_EQ(workers.queued(), 1u);
    loop.advance(1s);
    EXPECT_EQ(renderer->frameIndex(), 0u);
    EXPECT_TRUE(loop.pendingTimers().empty());
    // It goes up as soon as it arrives and its own delay starts then.
    workers.runAll();
    loop.runUntilIdle();
    EXPECT_EQ(renderer->frameIndex(), 1u);
    EXPECT_EQ(colourOf(*renderer), "green");  // frame 1's corner pixel
    EXPECT_EQ(pendingDelays(), std::vector<double>{0.2});
    settle();
    ASSERT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(renderer->frameIndex(), 2u);
    EXPECT_EQ(cache.entryCount(), 1u);
    renderer->tearDown();
    settle();
    EXPECT_EQ(cache.entryCount(), 0u);
}

}  // namespace
}  // namespace vorlith
