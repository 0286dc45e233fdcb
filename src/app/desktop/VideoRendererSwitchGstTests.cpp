#include "app/desktop/VideoRenderer.h"

#include "core/import/FakeVideoVariantProvider.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds frameLength{1'000'000'000 / testing::greyFramesPerSecond};
// The videos' two seconds.
constexpr int framesInAPass = 2 * testing::greyFramesPerSecond;

// One frame as a player showed it: which player, which grey, and the instant it was due on
// screen. The instant a streaming thread got round to handing it out is no measure: on a busy
// machine one player's thread wakes later than the other's, by up to a frame and the lateness
// a sink allows before it drops one.
struct TappedFrame {
    int player;
    int index;
    platform::HostInstant due;
};

// Real players whose every shown frame is recorded.
class TappedPlayers final : public platform::VideoPlayers {
public:
    TappedPlayers(platform::Scheduler& scheduler, platform::Workers& workers)
        : scheduler_(scheduler), files_(scheduler, workers) {}

    std::unique_ptr<platform::LoopingPlayer> makePlayer() override {
        auto player = std::make_unique<platform::GstLoopingPlayer>(scheduler_);
        const int number = made++;
        // The pipelines run on the host clock: a frame handed out `now - running` after its
        // time was due that long before this moment.
        auto due = std::make_shared<std::optional<platform::HostInstant>>();
        player->setFrameTimeTap([due](std::chrono::nanoseconds running, std::chrono::nanoseconds now) {
            *due = platform::HostClock::now() - (now - running);
        });
        player->setFrameTap([this, number, due](const std::uint8_t* rgba, int, int) {
            if (!*due) return;
            std::lock_guard lock(mutex);
            frames.push_back(TappedFrame{number, testing::greyIndex(rgba[0]), **due});
            due->reset();
        });
        return player;
    }
    void loadTrackSize(const std::filesystem::path& file,
                       std::function<void(std::optional<platform::VideoTrackSize>)> done) override {
        files_.loadTrackSize(file, std::move(done));
    }
    void loadDuration(const std::filesystem::path& file, std::function<void(double)> done) override {
        files_.loadDuration(file, std::move(done));
    }
    void imageAt(const std::filesystem::path& file, double seconds,
                 std::function<void(std::optional<platform::RgbaImage>)> done) override {
        files_.imageAt(file, seconds, std::move(done));
    }
    std::vector<TappedFrame> snapshot() {
        std::lock_guard lock(mutex);
        return frames;
    }

    std::mutex mutex;
    std::vector<TappedFrame> frames;
    int made = 0;

private:
    platform::Scheduler& scheduler_;
    platform::GstVideoPlayers files_;
};

// Runs the main loop until `done` holds or `limit` passes.
bool runUntil(platform::MainLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::Timer check;
    std::function<void()> test = [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) return loop.quit();
        check = loop.after(5ms, test);
    };
    check = loop.after(0ms, test);
    loop.run();
    return done();
}

TEST(VideoRendererSwitchGst, ALighterCopyTakesOverOnTheSameFrame) {
    testing::TemporaryFolder folder;
    const auto original = folder / "original.mp4";
    const auto copy = folder / "copy.mp4";
    ASSERT_TRUE(testing::makeGreyVideo(original, testing::GreyVideo{2, 64, 48}));
    ASSERT_TRUE(testing::makeGreyVideo(copy, testing::GreyVideo{2, 32, 24}));

    platform::MainLoop loop;
    platform::WorkerPool workers(2);
    TappedPlayers players(loop, workers);
    VideoFailureReports reports;
    testing::FakeVideoVariantProvider provider;
    DisplayInfo display;
    display.frame = Rect{0, 0, 1920, 1080};
    display.backingScale = 1;
    auto renderer = VideoRenderer::make(original, display, &provider, {2s, 10s, 60s},
                                        VideoRenderer::Services{players, loop, reports});
    Performance halfQuality;
    halfQuality.renderScale = 0.5;
    renderer->setPerformance(halfQuality);
    VideoVariantEncoder::Source source;
    source.width = 3840;
    source.height = 2160;
    source.framesPerSecond = 30;
    source.canCopy = true;
    provider.answerSource(source);
    renderer->setPaused(false);
    ASSERT_TRUE(runUntil(
        loop, [&] { return players.snapshot().size() >= 15; }, 15s));

    provider.finishLatestCopy(copy);
    ASSERT_TRUE(renderer->isSwitching());
    ASSERT_TRUE(runUntil(
        loop, [&] { return renderer->playingFile() == copy && !renderer->isSwitching(); }, 20s));
    // A few frames of the copy, to see how it goes on from the takeover.
    const auto copyFrames = [&] {
        const auto frames = players.snapshot();
        return std::count_if(frames.begin(), frames.end(), [](const TappedFrame& frame) { return frame.player == 1; });
    };
    ASSERT_TRUE(runUntil(
        loop, [&] { return copyFrames() >= 10; }, 20s));
    renderer->tearDown();

    const auto frames = players.snapshot();
    std::vector<TappedFrame> before;
    std::vector<TappedFrame> after;
    for (const auto& frame : frames) (frame.player == 0 ? before : after).push_back(frame);
    ASSERT_FALSE(after.empty());
    const TappedFrame takeover = after.front();
    // The copy starts between two frames of the old one, at the planned instant: the frame it
    // shows first is the one the old playback shows at that instant.
    const TappedFrame* showing = nullptr;
    for (const auto& frame : before)
        if (frame.due <= takeover.due) showing = &frame;
    ASSERT_NE(showing, nullptr);
    // Counted on from the last frame the old one handed out, in case a busy machine made it
    // drop the frame due then.
    const auto framesOn = (takeover.due - showing->due) / frameLength;
    EXPECT_EQ((showing->index + framesOn) % framesInAPass, takeover.index);
    // What the screen shows, the old playback up to the takeover and then the copy from its
    // next frame on: each frame is its predecessor's successor by as many frames as the time
    // between them, so nothing goes back or shows twice. A frame dropped for being late (by
    // design, on a busy machine) leaves a gap of its own length, no jump.
    std::vector<TappedFrame> screen;
    for (const auto& frame : before)
        if (&frame <= showing) screen.push_back(frame);
    screen.insert(screen.end(), after.begin() + 1, after.end());
    ASSERT_GT(screen.size(), 20u);
    std::string shown;
    for (const auto& frame : screen) shown += std::to_string(frame.index) + " ";
    for (std::size_t i = 1; i < screen.size(); ++i) {
        const auto framesBetween = std::lround(std::chrono::duration<double>(screen[i].due - screen[i - 1].due) /
                                               std::chrono::duration<double>(frameLength));
        ASSERT_GE(framesBetween, 1) << "at " << i << " of " << shown;
        ASSERT_EQ(screen[i].index, (screen[i - 1].index + framesBetween) % framesInAPass)
            << "at " << i << " of " << shown;
    }
}

}  // namespace
}  // namespace vorlith
