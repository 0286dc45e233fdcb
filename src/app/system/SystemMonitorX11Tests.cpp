/*
 * Checks the fullscreen monitor, the X11 window list and the idle time source against a real X
 * server. HandMadeDesktop plays the window manager over its own connection: it creates windows,
 * sets their properties and republishes the stacking list on the root window, and the monitored
 * code reads all this over another connection. Because events cross between connections, results
 * are awaited with pumpUntil, while poll timers move only when a test advances its ManualLoop. The
 * tests need Xvfb.
 */
#include "app/desktop/ScreenIdentity.h"
#include "app/system/FullscreenMonitor.h"
#include "app/system/IdleMonitor.h"
#include "core/pause/PausePolicy.h"
#include "platform/x11/InputIdleTime.h"
#include "platform/x11/WindowList.h"
#include "platform/x11/WindowStack.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/ManualLoop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <future>
#include <optional>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::pumpUntil;

// Plays the window manager by hand on the test's X server: windows with EWMH properties,
// the stacking list and the work area on the root window.
class HandMadeDesktop {
public:
    // The root window is read from display_, so display_ has to stay declared before root_.
    HandMadeDesktop() : display_(XOpenDisplay(nullptr)), root_(DefaultRootWindow(display_)) {}
    ~HandMadeDesktop() {
        for (Window window : windows_) XDestroyWindow(display_, window);
        // Root properties and monitors could stay on the server after this connection closes and
        // leak into the next test.
        XDeleteProperty(display_, root_, atom("_NET_CLIENT_LIST_STACKING"));
        XDeleteProperty(display_, root_, atom("_NET_WORKAREA"));
        XDeleteProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"));
        for (Atom monitor : monitors_) XRRDeleteMonitor(display_, root_, monitor);
        XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // Splits the screen into monitors, the first one primary.
    void addMonitor(const char* name, int x, int width, bool primary) {
        // No outputs are attached, so the monitor is purely a region of the screen.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
        monitor->name = atom(name);
        monitor->primary = primary;
        monitor->x = x;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = 1024;
        // Gives millimetres at four pixels each: a width of 640 becomes 160, and the height of
        // 1024 the fixed 256.
        monitor->mwidth = width / 4;
        monitor->mheight = 256;
        XRRSetMonitor(display_, root_, monitor);
        XFree(monitor);
        monitors_.push_back(atom(name));
        XSync(display_, False);
    }

    Window addWindow(const char* className, int x, int y, int width, int height, std::int32_t pid,
                     std::vector<const char*> states = {}, std::array<long, 4> frame = {0, 0, 0, 0}) {
        Window window = XCreateSimpleWindow(display_, root_, x, y, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
        XClassHint hint{const_cast<char*>("app"), const_cast<char*>(className)};
        XSetClassHint(display_, window, &hint);
        // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so
        // the pid is widened before its address is passed.
        long pidValue = pid;
        XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pidValue), 1);
        std::vector<long> stateAtoms;
        for (const char* state : states) stateAtoms.push_back(static_cast<long>(atom(state)));
        XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(stateAtoms.data()), static_cast<int>(stateAtoms.size()));
        XChangeProperty(display_, window, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(frame.data()), 4);
        // Mapped and put on the stacking list only after its properties are set, so a listing that
        // finds the window finds it fully described.
        XMapWindow(display_, window);
        windows_.push_back(window);
        publishStacking();
        return window;
    }

    // The window leaves windows_ as well, or the destructor would destroy it twice and the
    // stacking list would name a dead window.
    void remove(Window window) {
        XDestroyWindow(display_, window);
        std::erase(windows_, window);
        publishStacking();
    }

    void setWorkArea(long x, long y, long width, long height) {
        long area[4] = {x, y, width, height};
        XChangeProperty(display_, root_, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(area), 4);
        XSync(display_, False);
    }

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    void setLongs(Window window, const char* property, Atom type, std::vector<long> values) {
        XChangeProperty(display_, window, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(display_, False);
    }

private:
    void publishStacking() {
        // Creation order serves as stacking order, bottom first, so the newest window is on top.
        std::vector<long> list(windows_.begin(), windows_.end());
        XChangeProperty(display_, root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        // Waits until the server has handled the requests, so a read over another connection sees
        // them.
        XSync(display_, False);
    }

    Display* display_;
    Window root_;
    std::vector<Window> windows_;
    std::vector<Atom> monitors_;
};

TEST(SystemMonitorX11Test, AFullScreenWindowPausesOnlyItsDisplayAndAMaximisedOneIsNotCovered) {
    VORLITH_REQUIRE_XVFB();
    HandMadeDesktop desktop;
    desktop.addMonitor("VORLITH-LEFT", 0, 640, true);
    desktop.addMonitor("VORLITH-RIGHT", 640, 640, false);
    std::vector<DisplayInfo> displays;
    // Keeps just the monitors made here; the server may report others.
    for (auto& display : ScreenIdentity::currentDisplays())
        if (display.name.rfind("VORLITH-", 0) == 0) displays.push_back(display);
    ASSERT_EQ(displays.size(), 2u);
    const std::string left = displays[0].id, right = displays[1].id;
    ASSERT_EQ(displays[1].cgBounds, (Rect{640, 0, 640, 1024}));

    vorlith::testing::ManualLoop loop;
    FullscreenMonitor monitor(loop, platform::makeX11WindowList(), static_cast<std::int32_t>(::getpid()));
    int changes = 0;
    monitor.onChange = [&] { ++changes; };
    monitor.updateDisplays(displays);
    monitor.setPollingEnabled(true);
    // Our own window, however large, never counts.
    desktop.addWindow("Vorlith", 0, 0, 1280, 1024, static_cast<std::int32_t>(::getpid()));
    // The parent's pid: a process other than this one, so its windows count.
    const std::int32_t player = static_cast<std::int32_t>(::getppid());

    // Only the root's change announces the window: no poll tick has come.
    const Window fullScreen = desktop.addWindow("Player", 640, 0, 640, 1024, player, {"_NET_WM_STATE_FULLSCREEN"});
    ASSERT_TRUE(pumpUntil([&] { return !monitor.coveredDisplays().empty(); }, desktop.display()));
    EXPECT_EQ(monitor.coveredDisplays(), CoverageDetector::DisplayKeys{right});
    SystemConditions conditions;
    conditions.coveredDisplays = monitor.coveredDisplays();
    conditions.maximizedDisplays = monitor.maximizedDisplays();
    const AppSettings settings;
    EXPECT_TRUE(PausePolicy::reasons(left, settings, conditions).empty());
    EXPECT_EQ(PausePolicy::reasons(right, settings, conditions), std::vector<PauseReason>{PauseReason::fullscreen});

    // A panel along the top, and an editor filling what it leaves on the left display,
    // its title bar drawn by the window manager.
    desktop.setWorkArea(0, 32, 1280, 992);
    // The client area starts at 56 and is 968 high. With the 24 rows of title bar in its frame
    // extents it spans 32 to 1024, exactly the work area's height, over the left display's 640
    // columns.
    desktop.addWindow("Editor", 0, 56, 640, 968, player, {"_NET_WM_STATE_MAXIMIZED_VERT"}, {0, 0, 24, 0});
    ASSERT_TRUE(pumpUntil([&] { return monitor.maximizedDisplays().count(left) == 1; }, desktop.display()));
    EXPECT_EQ(monitor.coveredDisplays(), CoverageDetector::DisplayKeys{right});
    conditions.coveredDisplays = monitor.coveredDisplays();
    conditions.maximizedDisplays = monitor.maximizedDisplays();
    EXPECT_EQ(PausePolicy::reasons(left, settings, conditions), std::vector<PauseReason>{PauseReason::maximized});
    EXPECT_EQ(PausePolicy::reasons(right, settings, conditions), std::vector<PauseReason>{PauseReason::fullscreen});

    // A move the window manager does not announce is seen at a following poll (the move's
    // event can reach the list's connection just after the first).
    XMoveWindow(desktop.display(), fullScreen, 700, 0);
    XSync(desktop.display(), False);
    EXPECT_TRUE(pumpUntil(
        [&] {
            // Each try moves the loop's clock 2 s on so that a poll can fall due; the window at x
            // = 700 now leaves columns 640 to 700 of the right display open.
            loop.advance(2s);
            return monitor.coveredDisplays().empty();
        },
        desktop.display()));

    desktop.remove(fullScreen);
    // The editor window is still there; switching polling off is what empties the result.
    monitor.setPollingEnabled(false);
    EXPECT_TRUE(monitor.maximizedDisplays().empty());
}

// While the list is followed, a listing with no event since the last is answered without
// asking the server; each kind of change to a listed window must still reach the next one.
TEST(SystemMonitorX11Test, AFollowedListSeesEachChangeOfAListedWindow) {
    VORLITH_REQUIRE_XVFB();
    HandMadeDesktop desktop;
    const auto pid = static_cast<std::int32_t>(::getppid());
    auto list = platform::makeX11WindowList();
    int announced = 0;
    list->setChangeHandler([&] { ++announced; });
    const Window window = desktop.addWindow("Player", 10, 20, 300, 200, pid);
    auto player = [&]() -> std::optional<platform::ListedWindow> {
        for (const auto& listed : list->snapshot().windows)
            if (listed.ownerName == "Player") return listed;
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil([&] { return player().has_value(); }, desktop.display()));
    ASSERT_EQ(player()->bounds, (Rect{10, 20, 300, 200}));
    // While the server serves only the test's connection, a listing that asked it anything
    // could not end: the one with no event since the last ends all the same, with the last
    // listing's answer.
    const auto listed = player();
    XGrabServer(desktop.display());
    // The grab must have reached the server before the other thread starts its listing.
    XSync(desktop.display(), False);
    // Run on a second thread, so that a listing stuck behind the grab shows as a timeout and not
    // as a hung test.
    auto unasked = std::async(std::launch::async, player);
    const bool answeredAlone = unasked.wait_for(10s) == std::future_status::ready;
    // Released before get(): a listing that did wait for the server can finish only now, and get()
    // waits for it.
    XUngrabServer(desktop.display());
    XSync(desktop.display(), False);
    EXPECT_TRUE(answeredAlone) << "the listing asked the server";
    EXPECT_EQ(unasked.get(), listed);
    announced = 0;

    Display* x = desktop.display();
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool(const platform::ListedWindow&)> seen;
    };
    // The changes are made in this order on the same window, and some build on the ones before.
    // The opacity 0x7fffffff is about half of the 32-bit maximum, hence the range 0.49 to 0.51.
    const Change changes[] = {
        {"moved and resized", [&] { XMoveResizeWindow(x, window, 40, 50, 320, 240); },
         [](const auto& listed) {
             return listed.bounds == Rect{40, 50, 320, 240};
         }},
        {"frame drawn around it",
         [&] {
             // Left, right, top and bottom extents, as EWMH orders them.
             desktop.setLongs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 2, 24, 2});
         },
         [](const auto& listed) {
             // The frame widens the moved window's bounds: 40 - 2 = 38, 50 - 24 = 26, 320 + 2 + 2
             // = 324 and 240 + 24 + 2 = 266.
             return listed.bounds == Rect{38, 26, 324, 266};
         }},
        {"made translucent", [&] { desktop.setLongs(window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, {0x7fffffffL}); },
         [](const auto& listed) { return listed.opacity < 0.51 && listed.opacity > 0.49; }},
        {"hidden",
         [&] {
             desktop.setLongs(window, "_NET_WM_STATE", XA_ATOM,
                              {static_cast<long>(desktop.atom("_NET_WM_STATE_HIDDEN"))});
         },
         [](const auto& listed) { return !listed.isOnScreen; }},
        {"shown and raised above",
         [&] {
             // Replaces the whole state list, so the hidden state goes as the above state comes.
             desktop.setLongs(window, "_NET_WM_STATE", XA_ATOM,
                              {static_cast<long>(desktop.atom("_NET_WM_STATE_ABOVE"))});
         },
         [](const auto& listed) { return listed.isOnScreen && listed.level == platform::WindowLevel::above; }},
        {"unmapped", [&] { XUnmapWindow(x, window); }, [](const auto& listed) { return !listed.isOnScreen; }},
        {"owned by another process", [&] { desktop.setLongs(window, "_NET_WM_PID", XA_CARDINAL, {1}); },
         [](const auto& listed) { return listed.pid == 1; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        XSync(x, False);
        // The listing is retaken until it shows the change, since the event may reach the list's
        // connection a little later.
        EXPECT_TRUE(pumpUntil(
            [&] {
                auto listed = player();
                return listed && change.seen(*listed);
            },
            x));
    }
    // The window's own changes wait for the poll; only the root's are announced.
    EXPECT_EQ(announced, 0);
    desktop.remove(window);
    EXPECT_TRUE(pumpUntil([&] { return !player(); }, x));
    // The handler refers to `announced`, which is destroyed before the list.
    list->setChangeHandler(nullptr);
}

TEST(SystemMonitorX11Test, IdleTimeComesFromTheServerAndInputResetsIt) {
    VORLITH_REQUIRE_XVFB();
    platform::XScreenSaverIdleTime idle;
    if (!idle.isAvailable()) GTEST_SKIP() << "the X server has no screen-saver extension";
    Display* display = XOpenDisplay(nullptr);
    // Synthetic motion sets the idle counter back, so the wait below starts from near zero.
    XTestFakeMotionEvent(display, -1, 10, 10, CurrentTime);
    XSync(display, False);
    // The server's idle counter runs on the real clock: wait until it has counted a little.
    std::optional<double> before;
    ASSERT_TRUE(pumpUntil([&] {
        before = idle.secondsSinceInput();
        return before && *before >= 0.2;
    }));
    XTestFakeMotionEvent(display, -1, 20, 20, CurrentTime);
    XSync(display, False);
    EXPECT_LT(*idle.secondsSinceInput(), *before);

    vorlith::testing::ManualLoop loop;
    // A missing reading counts as no idle time.
    IdleMonitor monitor([&] { return idle.secondsSinceInput().value_or(0); }, IdleMonitor::scheduleTimer(loop));
    monitor.setLimit(300);
    EXPECT_FALSE(monitor.isIdle());
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    // The timer waits for what is left of the limit: 300 s less the short idle time so far, with 2
    // s of slack for a slow run.
    EXPECT_GT(loop.pendingTimers()[0].delay, 298s);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace vorlith
