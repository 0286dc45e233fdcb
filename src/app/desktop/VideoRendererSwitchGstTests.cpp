#include "app/desktop/VideoRenderer.h"

#include "core/import/FakeVideoVariantProvider.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// One frame as a player showed it: which player, which grey, when.
struct TappedFrame {
    int player;
    int index;
    platform::HostInstant at;
};

// Real players whose every shown frame is recorded.
class TappedPlayers final : public platform::VideoPlayers {
public:
    TappedPlayers(platform::Scheduler& scheduler, platform::Workers& workers)
        : scheduler_(scheduler), files_(scheduler, workers) {}

    std::unique_ptr<platform::LoopingPlayer> makePlayer() override {
        auto player = std::make_unique<platform::GstLoopingPlayer>(scheduler_);
        const int number = made++;
        player->setFrameTap([this, number](const std::uint8_t* rgba, int, int) {
            std::lock_guard lock(mutex);
            frames.push_back(TappedFrame{number, testing::greyIndex(rgba[0]), platform::HostClock::now()});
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
        if (frame.at <= takeover.at + 2ms) showing = &frame;
    ASSERT_NE(showing, nullptr);
    EXPECT_EQ(showing->index, takeover.index);
    // What the screen shows, the old playback up to the takeover and then the copy from its
    // next frame on: every frame follows its predecessor, with no jump and no repeat.
    std::vector<int> screen;
    for (const auto& frame : before)
        if (&frame <= showing) screen.push_back(frame.index);
    for (std::size_t i = 1; i < after.size(); ++i) screen.push_back(after[i].index);
    ASSERT_GT(screen.size(), 20u);
    for (std::size_t i = 1; i < screen.size(); ++i)
        ASSERT_EQ(screen[i], screen[i - 1] == 29 ? 0 : screen[i - 1] + 1)
            << "at " << i << " of " << ::testing::PrintToString(screen);
}

}  // namespace
}  // namespace vorlith
