/*
 * Puts real renderers into a desktop window on an X server and judges them by the pixels the
 * server shows. A test writes a small picture file, hands the renderer's view to `show`, lets
 * `settle` run the hand-driven workers and loop, then polls `pixelAt` while X events are pumped,
 * since drawing reaches the screen some time after the loop is idle. The manual loop also supplies
 * the animation's time, so frame changes come from `advance` and not from waiting.
 */
#include "app/desktop/AnimatedImageCache.h"
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/GIFRenderer.h"
#include "app/desktop/ImageRenderer.h"
#include "platform/image/ImageTestSupport.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <X11/Xutil.h>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::pumpUntil;

constexpr int width = 320;
constexpr int height = 240;

class ImageRendererX11 : public platform::testing::GtkOnXvfbTest {
protected:
    // A finished job may post to the loop and a loop task may queue a job, so both are run until
    // one round finds nothing in either. The sum runs both sides each round, where `||` could skip
    // one.
    void settle() {
        while (workers.runAll() + loop.runUntilIdle() > 0) {
        }
    }
    // Shows `view` in a desktop window at the bottom-left of the screen.
    Window show(const std::shared_ptr<RendererHostView>& view) {
        // The top edge is 1024 - 240 = 784, which puts the bottom edge at 1024.
        window = DesktopWindow::make(Rect{0, 1024 - height, width, height}, loop);
        window->setRendererView(view, false, [] {});
        window->orderFront();
        const Window xid = window->surface().nativeWindowID();
        // Pixels can be read only once the server has the window viewable. This is an `EXPECT`, as
        // an `ASSERT` cannot be used in a function that returns a value.
        EXPECT_TRUE(pumpUntil(
            [&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
            },
            display));
        return xid;
    }
    // Reads one pixel from the server as 0xRRGGBB; the mask drops whatever lies above the 24
    // colour bits. A failed read gives 0, the same value as black.
    unsigned long pixelAt(Window xid, int x, int y) {
        XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return value & 0xFFFFFF;
    }
    // The window's pixels as RGBA, also written as a PNG into the test's temporary folder.
    std::vector<std::uint8_t> screenshot(Window xid, const std::string& name) {
        return GtkOnXvfbTest::screenshot(xid, width, height, name);
    }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::TemporaryFolder folder;
    // Declared last, so it is destroyed first, while the loop it was made with still exists.
    std::unique_ptr<DesktopWindow> window;
};

// The bounds leave room for the colour shifts of JPEG coding; black is neither reddish nor bluish.
bool isReddish(unsigned long pixel) { return ((pixel >> 16) & 0xFF) > 200 && (pixel & 0xFF) < 60; }
bool isBluish(unsigned long pixel) { return ((pixel >> 16) & 0xFF) < 60 && (pixel & 0xFF) > 200; }

TEST_F(ImageRendererX11, AStillPictureFillsTheWindowKeptByTheServerAloneAndACaptureDecodesTheFileAgain) {
    const auto bytes = platform::testing::twoColourJpeg(64, 48);
    const auto file = folder.write("still.jpg", std::string(bytes.begin(), bytes.end()));
    const auto renderer = ImageRenderer::make(file, width, height, 1, ImageRenderer::Services{workers, loop});
    renderer->setScaleMode(ScaleMode::stretch);
    const Window xid = show(renderer->view());
    settle();
    ASSERT_TRUE(pumpUntil([&] { return isReddish(pixelAt(xid, width / 4, height / 2)); }, display));
    EXPECT_TRUE(isBluish(pixelAt(xid, 3 * width / 4, height / 2)));
    const auto pixels = screenshot(xid, "VorlithImageRendererStill.png");
    // Four bytes per pixel, rows from the top: (120 * 320 + 80) * 4 = 153920 is the red byte of
    // the pixel polled above.
    EXPECT_GT(pixels[(static_cast<std::size_t>(height / 2) * width + width / 4) * 4], 200);
    ASSERT_TRUE(pumpUntil([&] { return renderer->imageLayer().contents == nullptr; }, display))
        << "the X server holds the picture; the renderer keeps no copy";

    // Centred at its own size: decoded for that and shown, then again kept by the server alone.
    renderer->setScaleMode(ScaleMode::center);
    settle();
    // At its own size the 64 x 48 picture covers x from 128 to 192, so x = 8 is background, while
    // 144 and 176 fall in its left and right halves.
    ASSERT_TRUE(pumpUntil([&] { return pixelAt(xid, 8, height / 2) == 0; }, display));
    EXPECT_TRUE(isReddish(pixelAt(xid, width / 2 - 16, height / 2)));
    EXPECT_TRUE(isBluish(pixelAt(xid, width / 2 + 16, height / 2)));
    ASSERT_TRUE(pumpUntil([&] { return renderer->imageLayer().contents == nullptr; }, display));

    FrameImage captured;
    // Kept apart from `captured`, so that a callback that never ran and one that brought no image
    // fail on different lines.
    bool answered = false;
    renderer->captureFrame([&](FrameImage image) {
        captured = std::move(image);
        answered = true;
    });
    settle();
    ASSERT_TRUE(answered);
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->width(), 64);
    EXPECT_EQ(captured->height(), 48);
    EXPECT_GT(captured->row(24)[8 * 4], 200) << "red on the left";
    EXPECT_GT(captured->row(24)[56 * 4 + 2], 200) << "blue on the right";
    renderer->tearDown();
}

TEST_F(ImageRendererX11, AnAnimationChangesBetweenTwoScreenshots) {
    using platform::testing::GifFrame;
    const auto bytes = platform::testing::makeGif(8, 8, {GifFrame{0, 0, 8, 8, 1, 50}, GifFrame{0, 0, 8, 8, 3, 50}});
    const auto file = folder.write("animated.gif", std::string(bytes.begin(), bytes.end()));
    AnimatedImageCache cache(workers, loop);
    const auto renderer = GIFRenderer::make(file, 1, GIFRenderer::Services{cache, workers, loop});
    renderer->setScaleMode(ScaleMode::stretch);
    const Window xid = show(renderer->view());
    renderer->setPaused(false);
    settle();
    ASSERT_TRUE(pumpUntil([&] { return isReddish(pixelAt(xid, width / 2, height / 2)); }, display));
    const auto first = screenshot(xid, "VorlithGIFRendererFirst.png");
    // Each frame was made with a delay of 50, in GIF's hundredths of a second, so 500 ms brings
    // the second one.
    loop.advance(500ms);
    ASSERT_TRUE(pumpUntil([&] { return isBluish(pixelAt(xid, width / 2, height / 2)); }, display));
    const auto second = screenshot(xid, "VorlithGIFRendererSecond.png");
    EXPECT_NE(first, second);
    renderer->tearDown();
}

}  // namespace
}  // namespace vorlith
