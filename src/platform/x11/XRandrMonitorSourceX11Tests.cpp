/*
 * Checks the monitor source against an Xvfb server, first with the arrangement it starts with,
 * then with its 1280x1024 screen split into two monitors, the right one primary. `setMonitor`
 * makes the changes on the test's connection while the source reads through its own, so each
 * change must be complete on the server before the source asks. The two monitors are deleted at
 * the end, because the server outlives the test.
 */
#include "platform/x11/XRandrMonitorSource.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

void setMonitor(Display* display, const char* name, PixelRect bounds, bool primary) {
    // Zero outputs are attached, so `monitors` numbers these by their name atoms and reads no EDID
    // or refresh rate for them.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, name, False);
    monitor->primary = primary;
    monitor->automatic = False;
    monitor->x = bounds.x;
    monitor->y = bounds.y;
    monitor->width = bounds.width;
    monitor->height = bounds.height;
    // The physical size is in millimetres; at four pixels to each, 640 pixels become 160 mm.
    monitor->mwidth = bounds.width / 4;
    monitor->mheight = bounds.height / 4;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XRRFreeMonitors(monitor);
    // Waits until the server has handled the request, where a flush would only send it.
    XSync(display, False);
}

TEST(XRandrMonitorSourceX11, ReadsTheMonitorsTheServerArranges) {
    VORLITH_REQUIRE_XVFB();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    {
        XRandrMonitorSource source;
        auto initial = source.monitors();
        ASSERT_FALSE(initial.empty());
        EXPECT_EQ(initial[0].bounds, (PixelRect{0, 0, 1280, 1024}));
        EXPECT_FALSE(initial[0].edid) << "Xvfb's output has no EDID";
    }
    setMonitor(display, "VORLITH-LEFT", PixelRect{0, 0, 640, 1024}, false);
    setMonitor(display, "VORLITH-RIGHT", PixelRect{640, 0, 640, 1024}, true);
    XRandrMonitorSource source;
    auto monitors = source.monitors();
    std::vector<std::string> names;
    for (const auto& monitor : monitors) names.push_back(monitor.name);
    ::testing::Test::RecordProperty("monitors", std::to_string(monitors.size()));
    const MonitorInfo* left = nullptr;
    const MonitorInfo* right = nullptr;
    for (const auto& monitor : monitors) {
        if (monitor.name == "VORLITH-LEFT") left = &monitor;
        if (monitor.name == "VORLITH-RIGHT") right = &monitor;
    }
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left->bounds, (PixelRect{0, 0, 640, 1024}));
    EXPECT_TRUE(right->isPrimary);
    EXPECT_FALSE(left->isPrimary);
    EXPECT_NE(left->number, right->number);
    // The primary's bottom-left corner is the global origin.
    EXPECT_EQ(source.screenSpace().toGlobal(PixelRect{0, 0, 640, 1024}), (ScreenRect{-640, 0, 640, 1024}));
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "VORLITH-LEFT", False));
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "VORLITH-RIGHT", False));
    XCloseDisplay(display);
}

}  // namespace
}  // namespace vorlith::platform
