#include "platform/x11/BottomStacking.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorlith::platform {
namespace {

using testing::pumpUntil;

// Top-level windows of the test's own, on its own connection, as another application's.
class StackingX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)), None) << "no window manager";
    }
    void TearDown() override {
        if (!display) return;
        for (Window window : made) {
            stopKeepingAtBottom(window);
            XDestroyWindow(display, window);
        }
        XCloseDisplay(display);
    }
    Window mapped() {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        made.push_back(window);
        return window;
    }
    // A window of the desktop's type, as a desktop that draws over the root makes: opaque,
    // or with a 32-bit visual whose see-through parts show what lies below.
    Window mappedDesktop(bool seeThrough) {
        Visual* visual = CopyFromParent;
        int depth = CopyFromParent;
        XSetWindowAttributes attributes{};
        unsigned long mask = 0;
        XVisualInfo info{};
        if (seeThrough) {
            if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) return None;
            visual = info.visual;
            depth = 32;
            attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), visual, AllocNone);
            mask = CWColormap | CWBorderPixel | CWBackPixel;
        }
        const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, depth, InputOutput,
                                            visual, mask, &attributes);
        const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
        XMapWindow(display, window);
        XSync(display, False);
        made.push_back(window);
        return window;
    }
    // The root's children, bottom to top, of those this test made.
    std::vector<Window> order() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> stack;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        for (unsigned int index = 0; index < count; ++index)
            if (std::find(made.begin(), made.end(), children[index]) != made.end()) stack.push_back(children[index]);
        if (children) XFree(children);
        return stack;
    }

    Display* display = nullptr;
    std::vector<Window> made;
};

TEST_F(StackingX11, WithoutAWindowManagerOurDesktopWindowsStayBelowEveryOtherWindow) {
    const Window library = mapped();
    // Made after the library window, so the server stacks them on top of it.
    const Window catcher = mapped();
    const Window wallpaper = mapped();
    keepAtBottom(catcher, 1);
    keepAtBottom(wallpaper, 0);
    EXPECT_TRUE(pumpUntil([&] { return order() == std::vector<Window>{wallpaper, catcher, library}; }, display));

    // A window that appears later, and our own window raised (as GTK does when it maps
    // one), change nothing of that.
    const Window later = mapped();
    XRaiseWindow(display, wallpaper);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil([&] { return order() == std::vector<Window>{wallpaper, catcher, library, later}; }, display));

    // Let go of, a window is stacked like any other.
    stopKeepingAtBottom(catcher);
    XRaiseWindow(display, catcher);
    XSync(display, False);
    for (int round = 0; round < 50; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        XSync(display, False);
        g_usleep(2000);
    }
    EXPECT_EQ(order().back(), catcher);
}

// caja's desktop on MATE: its picture and icons in one opaque window of the desktop's type,
// mapped after ours or raised by a click on it, would hide the wallpaper.
TEST_F(StackingX11, AnotherDesktopsOpaqueWindowGoesBelowOursAndASeeThroughOneStaysAbove) {
    const Window wallpaper = mapped();
    keepAtBottom(wallpaper, 0);
    const Window opaque = mappedDesktop(false);
    const Window seeThrough = mappedDesktop(true);
    ASSERT_NE(seeThrough, None) << "the server offers no 32-bit visual";
    const Window library = mapped();
    EXPECT_TRUE(pumpUntil(
        [&] {
            return order() == std::vector<Window>{opaque, wallpaper, seeThrough, library};
        },
        display));

    XRaiseWindow(display, opaque);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil(
        [&] {
            return order() == std::vector<Window>{opaque, wallpaper, seeThrough, library};
        },
        display));
}

}  // namespace
}  // namespace vorlith::platform
