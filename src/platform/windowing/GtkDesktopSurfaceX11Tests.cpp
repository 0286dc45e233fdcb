#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorlith::platform {
namespace {

std::vector<unsigned long> longsProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                           &count, &remaining, &data) == Success &&
        data && format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

std::set<std::string> atomNames(Display* display, const std::vector<unsigned long>& atoms) {
    std::set<std::string> names;
    for (unsigned long atom : atoms) {
        char* name = XGetAtomName(display, atom);
        if (name) names.insert(name);
        if (name) XFree(name);
    }
    return names;
}

TEST(GtkDesktopSurfaceX11, IsAStickyBelowDesktopWindowThatNeverTakesFocusOrClicks) {
    VORLITH_REQUIRE_XVFB();
    ASSERT_TRUE(ensureGtk());
    auto surface = makeGtkDesktopSurface(ScreenRect{0, 0, 640, 480});
    surface->show();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = surface->nativeWindowID();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        display));
    EXPECT_TRUE(surface->isVisible());

    EXPECT_EQ(atomNames(display, longsProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)),
              (std::set<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"}));
    auto states = atomNames(display, longsProperty(display, window, "_NET_WM_STATE", XA_ATOM));
    for (const char* state :
         {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_EQ(states.count(state), 1U) << state;
    auto desktop = longsProperty(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1U);
    EXPECT_EQ(static_cast<std::uint32_t>(desktop[0]), 0xFFFFFFFFU) << "on every workspace";
    XWMHints* hints = XGetWMHints(display, window);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);

    int count = -1, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0) << "the input shape must be empty so that clicks reach the desktop";
    if (rectangles) XFree(rectangles);

    surface->hide();
    EXPECT_FALSE(surface->isVisible());
    surface->close();
    XCloseDisplay(display);
}

}  // namespace
}  // namespace vorlith::platform
