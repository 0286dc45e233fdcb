#include "app/shell/VideoVariantStoreAdapter.h"

#include "app/desktop/VideoRenderer.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

bool runLoopUntil(platform::MainLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::Timer check;
    std::function<void()> test = [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) return loop.quit();
        check = loop.after(10ms, test);
    };
    check = loop.after(0ms, test);
    loop.run();
    return done();
}

// The application's store behind a real video renderer: a display smaller than the video,
// at half quality, first plays the video, then its copy once the store has made it; a
// renderer made later for the same display starts on the copy at once.
TEST(VideoVariantStoreAdapter, ASmallerDisplayPlaysTheLighterCopyOnceMade) {
    testing::TemporaryFolder folder;
    const auto wallpapers = folder / "Wallpapers";
    const auto video = wallpapers / "ITEM" / "video.mp4";
    std::filesystem::create_directories(video.parent_path());
    ASSERT_TRUE(testing::makeGreyVideo(video, testing::GreyVideo{2, 128, 96}));

    platform::MainLoop loop;
    platform::WorkerPool workers(2);
    platform::GstVideoPlayers players(loop, workers);
    VideoFailureReports reports;
    VideoVariantStoreAdapter store(wallpapers, loop, workers);
    ASSERT_NE(store.provider(), nullptr);
    store.sweep();

    DisplayInfo display;
    display.frame = Rect{0, 0, 64, 48};
    display.backingScale = 1;
    Performance halfQuality;
    halfQuality.renderScale = 0.5;
    const auto copy = wallpapers / "ITEM" / "variants" / "32x24@15.mov";

    auto first =
        VideoRenderer::make(video, display, store.provider(), {2s}, VideoRenderer::Services{players, loop, reports});
    first->setPerformance(halfQuality);
    first->setPaused(false);
    EXPECT_EQ(first->playingFile(), video);
    ASSERT_TRUE(runLoopUntil(
        loop, [&] { return first->playingFile() == copy && !first->isSwitching(); }, 60s));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(copy.parent_path()), std::filesystem::directory_iterator()),
        1);

    auto second =
        VideoRenderer::make(video, display, store.provider(), {2s}, VideoRenderer::Services{players, loop, reports});
    second->setPerformance(halfQuality);
    second->setPaused(false);
    ASSERT_TRUE(runLoopUntil(
        loop, [&] { return second->playingFile() == copy; }, 10s));
    first->tearDown();
    second->tearDown();
}

}  // namespace
}  // namespace vorlith
