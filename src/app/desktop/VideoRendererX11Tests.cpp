/*
 * Plays a generated grey video through the real renderer factory into a desktop window on a
 * virtual X display and reads the pixels back. The loop and the workers are driven by hand, so
 * frames move on only while pump() runs. The test waits until the centre shows a grey, takes a
 * screenshot, waits for a different grey and takes another; the two must differ, and each must be
 * one flat grey.
 */
#include "app/desktop/DesktopRendererFactory.h"
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/VideoRenderer.h"
#include "app/shell/ApplicationRendererMakers.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <X11/Xutil.h>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::testing::pumpUntil;

constexpr int windowWidth = 320;
constexpr int windowHeight = 240;

class VideoRendererX11 : public platform::testing::GtkOnXvfbTest {
protected:
    std::vector<std::uint8_t> screenshot(Window xid, const std::string& name) {
        return GtkOnXvfbTest::screenshot(xid, windowWidth, windowHeight, name);
    }
    std::uint8_t centreRed(Window xid) {
        // Reads a single pixel from the server, which is cheap enough to poll. A failed read
        // counts as 0, that is black, and the caller simply polls on.
        XImage* image = XGetImage(display, xid, windowWidth / 2, windowHeight / 2, 1, 1, AllPlanes, ZPixmap);
        const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        // Takes bits 16 to 23, the red byte of a 0xRRGGBB pixel: 0x404040 gives 0x40. For a grey,
        // one channel is enough.
        return static_cast<std::uint8_t>(value >> 16);
    }
    bool pump(const std::function<bool()>& done) {
        return pumpUntil(
            [&] {
                // The workers go first, so that whatever they post to the loop is run in the same
                // round, before the condition is checked.
                workers.runAll();
                loop.runUntilIdle();
                return done();
            },
            display);
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
};

TEST_F(VideoRendererX11, AVideoItemPlaysBehindTheDesktop) {
    const auto file = folder / "grey.mp4";
    ASSERT_TRUE(testing::makeGreyVideo(file, testing::GreyVideo{2}));
    DisplayPlayback playback;
    playback.display.id = "display-1";
    playback.display.displayID = 1;
    // In these frames y grows upwards: 1024 − 240 = 784 is the bottom edge, which puts the top
    // edge at 1024.
    playback.display.frame = Rect{0, 1024 - windowHeight, windowWidth, windowHeight};
    playback.item = WallpaperItem();
    playback.item->name = "Grey";
    playback.item->kind = WallpaperKind::video;
    playback.entryURL = file;
    DesktopRendererFactory factory(loop, workers, applicationRendererMakers(loop, workers), nullptr);
    const auto renderer = factory.makeRenderer(playback);
    // Stops here if the factory chose another kind of renderer, as the checks below would then say
    // nothing about video.
    ASSERT_NE(dynamic_cast<VideoRenderer*>(renderer.get()), nullptr);

    const auto window = DesktopWindow::make(playback.display.frame, loop);
    window->setRendererView(renderer->view(), false, [] {});
    window->orderFront();
    const Window xid = window->surface().nativeWindowID();
    // Stretching fills the window whatever the shape of the video, so the corners show video too
    // and can be compared with the centre.
    renderer->setScaleMode(ScaleMode::stretch);
    renderer->setPaused(false);

    // The first greys are nearly black: wait for a lighter one.
    ASSERT_TRUE(pump([&] { return testing::greyIndex(centreRed(xid)) >= 8; }));
    const auto first = screenshot(xid, "VorlithVideoRendererFirst.png");
    // Four bytes per pixel, row by row: (120 × 320 + 160) × 4 = 154240 is the first byte of the
    // centre pixel.
    const int firstIndex = testing::greyIndex(first[(windowHeight / 2 * windowWidth + windowWidth / 2) * 4]);
    ASSERT_TRUE(pump([&] {
        const int index = testing::greyIndex(centreRed(xid));
        // A negative index means that the pixel isn't one of the known greys, so it doesn't count
        // as a change.
        return index >= 0 && index != firstIndex;
    }));
    const auto second = screenshot(xid, "VorlithVideoRendererSecond.png");
    EXPECT_NE(first, second);
    for (const auto* shot : {&first, &second}) {
        // Flat grey over the whole window: the corners match the centre.
        const auto& pixels = *shot;
        const std::uint8_t centre = pixels[(windowHeight / 2 * windowWidth + windowWidth / 2) * 4];
        EXPECT_GE(testing::greyIndex(centre), 0);
        EXPECT_NEAR(pixels[0], centre, 2);
        // The last four bytes are the pixel in the bottom right corner.
        EXPECT_NEAR(pixels[pixels.size() - 4], centre, 2);
        EXPECT_EQ(pixels[1], pixels[0]) << "grey, not a colour";
    }
    renderer->tearDown();
}

}  // namespace
}  // namespace vorlith
