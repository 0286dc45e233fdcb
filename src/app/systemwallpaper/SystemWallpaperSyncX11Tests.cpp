// GoogleTest before Xlib, whose macros (None, Status…) would rewrite its headers.
#include <gtest/gtest.h>

#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "platform/desktop/RootWindowDesktopImageBackend.h"
#include "platform/image/RgbaImage.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include "platform/desktop/RootWindowTestSupport.h"

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// The one monitor is 48 by 24, like the frame and the display below, so a pixel of the still falls
// on the same pixel of the root window. Other numbers have no area.
std::optional<platform::PixelRect> oneMonitor(std::uint32_t number) {
    if (number == 1) return platform::PixelRect{0, 0, 48, 24};
    return std::nullopt;
}

// Squares of 8 pixels: (0, 0) gives 0 and so 0x800080, while (20, 10) gives 2 + 1 = 3, which is
// odd, and so 0x00FF00.
unsigned long checkerboard(int x, int y) { return ((x / 8 + y / 8) % 2) ? 0x00FF00 : 0x800080; }

struct SyncOnTheRootWindow {
    SyncOnTheRootWindow(const std::filesystem::path& data, bool diesAfterSet) {
        // The originals go under the data folder, which the dying sync and the next one share.
        std::shared_ptr<platform::DesktopImageBackend> backend = platform::RootWindowDesktopImageBackend::open(
            {.originalsFolder = data / "SystemWallpaper" / "RootWindow", .monitorArea = oneMonitor});
        if (diesAfterSet) backend = std::make_shared<testing::DyingAfterSet>(backend);
        sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(data),
            .backend = backend,
            .captureFrame =
                [](const std::string&, std::function<void(std::optional<DisplayFrame>)> done) {
                    auto image = platform::RgbaImage::create(48, 24);
                    auto pixels = image->pixels();
                    // Of the four bytes of a pixel the first, red, is 0 and green, blue and alpha
                    // are 255, which makes an opaque 0x00FFFF.
                    for (std::size_t index = 0; index < pixels.size(); ++index)
                        pixels[index] = index % 4 == 0 ? 0 : 255;
                    done(DisplayFrame{std::make_shared<const platform::RgbaImage>(std::move(*image)), false});
                },
            .captureRetryDelays = {30s, 90s},
            .powerOffWindow = 60s,
            .scheduler = loop,
            .workers = workers,
        });
    }
    // A finished job may post to the loop and the loop may queue new jobs, so both take turns
    // until a pass finds no job to run.
    void run() {
        do {
            loop.runUntilIdle();
        } while (workers.runAll() > 0);
    }
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::unique_ptr<SystemWallpaperSync> sync;
};

TEST(SystemWallpaperSyncRootWindowTest, AKillBetweenSettingAndRecordingIsRestoredAtTheNextStart) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder folder;
    // A session always has clients; without one the server would reset when the child dies
    // and take every root property with it.
    std::unique_ptr<Display, int (*)(Display*)> session(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(session, nullptr);
    // Set before the child starts, so that the child finds a user's picture to record.
    platform::testing::setRootPictureAsAnotherSetter(checkerboard);
    const auto display = testing::syncDisplay("A", 1, 48, 24);
    const std::vector playbacks{testing::syncPlayback(display, 1)};

    ASSERT_TRUE(testing::diesInsideASet([&] {
        SyncOnTheRootWindow dying(folder.path(), true);
        dying.sync->update(playbacks, true, false);
        dying.run();
    }));
    // The checkerboard has 0x00FF00 at this point, so this colour can't come from the user's
    // picture.
    EXPECT_EQ(platform::testing::rootPictureColor(20, 10), 0x00FFFFu) << "the still shows after the kill";

    // The record of the user's picture was saved before the still was set; the next start,
    // with the sync off, gives it back.
    SyncOnTheRootWindow next(folder.path(), false);
    ASSERT_TRUE(next.sync->state().displays.contains("A"));
    EXPECT_FALSE(next.sync->state().displays.at("A").still);
    next.sync->start();
    // The restore is done when update() returns, so the root window can be read without run().
    next.sync->update(playbacks, false, false);
    // The points take in the first pixel, the first one of the second square (8) and the last row
    // and column (23 and 47), so a shifted or cropped restore would show.
    for (int y : {0, 8, 23})
        for (int x : {0, 8, 47})
            EXPECT_EQ(platform::testing::rootPictureColor(x, y), checkerboard(x, y)) << x << "," << y;
    EXPECT_TRUE(next.sync->state().displays.empty());
}

}  // namespace
}  // namespace vorlith
