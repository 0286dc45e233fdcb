#include "app/shell/VideoVariantStoreAdapter.h"

#include "app/desktop/VideoRenderer.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "testing/GreyVideos.h"
#include "testing/MainContextRun.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(
        testing::runMainContextUntil([&] { return first->playingFile() == copy && !first->isSwitching(); }, 60s));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(copy.parent_path()), std::filesystem::directory_iterator()),
        1);

    auto second =
        VideoRenderer::make(video, display, store.provider(), {2s}, VideoRenderer::Services{players, loop, reports});
    second->setPerformance(halfQuality);
    second->setPaused(false);
    ASSERT_TRUE(testing::runMainContextUntil([&] { return second->playingFile() == copy; }));
    first->tearDown();
    second->tearDown();
}

}  // namespace
}  // namespace vorlith
