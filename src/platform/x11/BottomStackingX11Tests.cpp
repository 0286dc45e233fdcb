#include "platform/x11/BottomStacking.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/Xlib.h>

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

}  // namespace
}  // namespace vorlith::platform
