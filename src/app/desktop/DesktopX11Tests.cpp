/*
 * Tries the desktop windows, the mouse tracker and the reading of displays against an X server,
 * with GTK on Xvfb. Pointer events are made through XTest, and the outcome is read back from
 * callbacks, window attributes or pixels. The server and GTK answer with a delay, so tests wait
 * with `pumpUntil` for a window to become viewable or an event to arrive before they check. Global
 * points count upwards from the bottom and X pixels downwards from the top, so expected values are
 * converted between the two.
 */
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/MouseTracker.h"
#include "app/desktop/PressCatcherWindow.h"
#include "app/desktop/ScreenIdentity.h"
#include "platform/image/PngDecoder.h"
#include "platform/runtime/MainLoop.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/ManualLoop.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith {
namespace {

using platform::testing::pumpUntil;

class DesktopX11 : public platform::testing::GtkOnXvfbTest {
protected:
    // Viewable is more than mapped: the ancestors must be mapped too. An id of 0 or a failed query
    // counts as not yet, so this can be polled from the start.
    bool viewable(std::uint64_t window) {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }
    // Moves the pointer, then presses or releases button 1 there; -1 stands for the screen the
    // pointer is on. `XSync` returns once the server has handled the requests, but the resulting
    // events still have to be pumped.
    void click(int x, int y, bool down) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    testing::ManualLoop loop;
};

// The root window is 1280x1024 and the whole screen is the primary display, so a root
// pixel (x, y) is the global point (x, 1024 - y).

TEST_F(DesktopX11, APressOnTheDesktopReachesTheTrackerThroughTheWallpaperWindow) {
    auto window = DesktopWindow::make(Rect{0, 0, 1280, 1024}, loop);
    window->orderFront();
    ASSERT_TRUE(pumpUntil([&] { return viewable(window->surface().nativeWindowID()); }, display));
    MouseTracker tracker;
    std::vector<std::pair<bool, Point>> presses;
    tracker.onButton = [&](bool down, Point point) { presses.emplace_back(down, point); };
    tracker.setEnabled(true);
    click(300, 400, true);
    click(300, 400, false);
    ASSERT_TRUE(pumpUntil([&] { return presses.size() >= 2; }, display));
    EXPECT_TRUE(presses[0].first);
    EXPECT_FALSE(presses[1].first);
    // Root y 400 is 1024 - 400 = 624 from the bottom.
    EXPECT_EQ(presses[0].second, (Point{300, 624}));
    EXPECT_TRUE(MouseTracker::landsOnDesktop(Point{300, 624})) << "the wallpaper lies below the desktop icons";
    tracker.setEnabled(false);
}

TEST_F(DesktopX11, APressOnACatcherIsCaughtThereAndNotReportedAgainByTheTracker) {
    auto catcher = PressCatcherWindow::make();
    std::vector<std::pair<bool, Point>> caught, tracked;
    catcher->onButton = [&](bool down, Point point) { caught.emplace_back(down, point); };
    catcher->setFrame(Rect{200, 724, 100, 100});  // root pixels 200…300, 200…300
    catcher->orderFront();
    ASSERT_TRUE(pumpUntil([&] { return viewable(catcher->surface().nativeWindowID()); }, display));
    EXPECT_FALSE(MouseTracker::landsOnDesktop(Point{250, 774})) << "a catcher lies above the desktop icons";
    MouseTracker tracker;
    tracker.onButton = [&](bool down, Point point) { tracked.emplace_back(down, point); };
    tracker.setEnabled(true);
    click(250, 250, true);
    click(250, 250, false);
    // Waits for both receivers, since the tracker may report the release later than the catcher
    // does.
    ASSERT_TRUE(pumpUntil([&] { return caught.size() >= 2 && !tracked.empty(); }, display));
    EXPECT_TRUE(caught[0].first);
    EXPECT_EQ(caught[0].second, (Point{250, 774}));
    EXPECT_FALSE(caught[1].first);
    // Only the release comes through the tracker: the press was the catcher's.
    ASSERT_EQ(tracked.size(), 1U);
    EXPECT_FALSE(tracked[0].first);
    tracker.setEnabled(false);
    catcher->close();
}

TEST_F(DesktopX11, TwoDisplaysKeepTheirIdsAndComePrimaryFirstThenByX) {
    Window root = DefaultRootWindow(display);
    auto setMonitor = [&](const char* name, int x, bool primary) {
        // A monitor with no outputs, which the server then lists under the given name.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->width = 640;
        monitor->height = 1024;
        monitor->mwidth = 160;
        monitor->mheight = 256;
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
        XSync(display, False);
    };
    // The primary on the right: it still comes first.
    setMonitor("VORLITH-A", 0, false);
    setMonitor("VORLITH-B", 640, true);
    auto first = ScreenIdentity::currentDisplays();
    auto second = ScreenIdentity::currentDisplays();
    // Removed before the first assertion, so that a failure does not leave the monitors to the
    // tests that follow.
    XRRDeleteMonitor(display, root, XInternAtom(display, "VORLITH-A", False));
    XRRDeleteMonitor(display, root, XInternAtom(display, "VORLITH-B", False));
    XSync(display, False);

    std::vector<const DisplayInfo*> ours;
    // The server may list other monitors as well, so the two set here are picked out by name.
    for (const auto& info : first)
        if (info.name.rfind("VORLITH-", 0) == 0) ours.push_back(&info);
    ASSERT_EQ(ours.size(), 2U);
    EXPECT_EQ(first.front().name, "VORLITH-B");
    EXPECT_TRUE(first.front().isPrimary);
    EXPECT_EQ(ours[1]->name, "VORLITH-A");
    // Points count from the primary's corner: with B's root x of 640 as the origin, A at root x 0
    // lies at -640.
    EXPECT_EQ(first.front().frame, (Rect{0, 0, 640, 1024}));
    EXPECT_EQ(ours[1]->frame, (Rect{-640, 0, 640, 1024}));
    // Xvfb reports no EDID, so the ids are the number fallback, the same on every read.
    EXPECT_EQ(ours[1]->id, DisplayInfo::fallbackID(ours[1]->displayID));
    EXPECT_NE(first.front().id, ours[1]->id);
    EXPECT_EQ(first, second);
}

TEST_F(DesktopX11, AScreenshotShowsTheTestPatternThroughTheHostView) {
    // Four quadrants, red, green, blue and white.
    constexpr int side = 64;
    auto pattern = platform::RgbaImage::create(side, side);
    ASSERT_TRUE(pattern);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            auto pixel = pattern->row(y).subspan(static_cast<std::size_t>(x) * 4, 4);
            bool right = x >= side / 2, bottom = y >= side / 2;
            // The bottom right quadrant is in all three colour conditions, which makes it white.
            pixel[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
            pixel[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            pixel[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
            pixel[3] = 255;
        }
    auto host = std::make_shared<RendererHostView>(1);
    auto contents = std::make_shared<platform::Layer>();
    contents->contents = std::make_shared<const platform::RgbaImage>(std::move(*pattern));
    host->layer()->sublayers.push_back(contents);
    // Set before the host enters the window, where its first sizing then lays the picture out.
    // `host` is captured by reference; a copy of the pointer would make the view keep itself
    // alive.
    host->onLayout = [&] { host->layoutContentsLayer(*contents, ScaleMode::stretch, 1); };

    constexpr int width = 320, height = 240;
    // 1024 - 240 = 784 puts the window at the top left of the root.
    auto window = DesktopWindow::make(Rect{0, 1024 - height, width, height}, loop);
    window->setRendererView(host, false, [] {});
    window->orderFront();
    Window xid = window->surface().nativeWindowID();
    ASSERT_TRUE(pumpUntil([&] { return viewable(xid); }, display));

    auto pixelAt = [&](int x, int y) {
        XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
        // A failed read gives 0, black, so the wait below goes on. The mask keeps the 24 colour
        // bits.
        unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return value & 0xFFFFFF;
    };
    // The samples are the centres of the quadrants, such as (80, 60) and (240, 180), away from the
    // borders where scaling may mix colours. Once the first shows red the picture is painted, so
    // the others are read without waiting.
    ASSERT_TRUE(pumpUntil([&] { return pixelAt(width / 4, height / 4) == 0xFF0000; }, display));
    EXPECT_EQ(pixelAt(3 * width / 4, height / 4), 0x00FF00U);
    EXPECT_EQ(pixelAt(width / 4, 3 * height / 4), 0x0000FFU);
    EXPECT_EQ(pixelAt(3 * width / 4, 3 * height / 4), 0xFFFFFFU);

    screenshot(xid, width, height, "VorlithDesktopWindowScreenshot.png");
    // The picture as written, read back.
    std::ifstream written(std::filesystem::path(::testing::TempDir()) / "VorlithDesktopWindowScreenshot.png",
                          std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(written), {}};
    auto decoded = platform::PngDecoder::decode(png, 4096);
    EXPECT_EQ(decoded.width(), width);
    // Red byte of pixel (80, 60), at offset 80 * 4 = 320 in its row.
    EXPECT_EQ(decoded.row(height / 4)[static_cast<std::size_t>(width / 4) * 4], 255);
}

}  // namespace
}  // namespace vorlith
