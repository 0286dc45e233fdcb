// Our Wayland client against KWin: headless, two outputs side by side, its restricted
// protocols shown to every client (the menu-entry route is the application's, tested through
// the running program).
#include "platform/wayland/CompositorOffer.h"
#include "platform/wayland/PlasmaWindowList.h"
#include "platform/wayland/SessionPath.h"
#include "platform/wayland/WaylandIdleTime.h"
#include "platform/x11/WindowStack.h"
#include "testing/HeadlessKWin.h"
#include "testing/MainContextRun.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SpawnWithOutput.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <wayland-client.h>

#include "fake-input-client.h"

extern "C" {
#include "fake-input-code.inc"
}

#include <algorithm>
#include <iostream>
#include <thread>

namespace vorlith::platform {
namespace {
using namespace std::chrono_literals;

// One compositor serves the tests of a suite, so what a test changes in it, such as the number of
// virtual desktops, is still there for the next test unless it is put back.
class KWinCompositor : public ::testing::Test {
protected:
    // Without KWin the pointer stays null and SetUp skips each test with the reason. A folder to
    // join comes first; otherwise a new compositor starts with two outputs of 640x480, the sizes
    // on which the rectangles expected below are based.
    static void SetUpTestSuite() {
        if (testing::HeadlessKWin::unavailableReason()) return;
        if (const auto folder = testing::HeadlessKWin::joinedFolder(); !folder.empty())
            kwin = new testing::HeadlessKWin(folder);
        else
            kwin = new testing::HeadlessKWin(
                {.outputCount = 2, .outputSize = {640, 480}, .xwayland = true, .trustEveryone = true});
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so a suite that had no KWin ends here without a check.
        delete kwin;
        kwin = nullptr;
    }
    void SetUp() override {
        // The skip has to come before the assertion: where KWin is unavailable `kwin` is null, and
        // the test would fail instead of being skipped.
        if (auto reason = testing::HeadlessKWin::unavailableReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(kwin && kwin->isRunning()) << testing::readTextFile(kwin->folder() / "kwin.log");
        // Only root runs the tests again as another user, who must be able to execute this binary.
        // The link is resolved in this process, because inside the `test` command /proc/self/exe
        // would name that command.
        if (::geteuid() == 0 &&
            kwin->run({"test", "-x", std::filesystem::read_symlink("/proc/self/exe").string()}) != 0)
            GTEST_SKIP() << "the test user cannot run this test program (a folder above it is closed)";
    }

    // An ordinary native window of the person's; closed with the object.
    struct PersonWindow {
        explicit PersonWindow(const std::string& appID, const char* backend = "wayland") {
            // A copy, so the backend set for this window does not reach the next one. GDK_BACKEND
            // decides whether the GTK program opens a Wayland window or, with "x11", one through
            // Xwayland.
            auto environment = kwin->environment();
            environment["GDK_BACKEND"] = backend;
            // The tests compare this process id with the one the list reports, so the spawned
            // process must be the one that opens the window.
            pid = testing::spawnWithOutput(kwin->asUser({VORLITH_PERSON_WINDOW, appID}), environment,
                                           kwin->folder() / "window.log", 0644);
        }
        ~PersonWindow() { close(); }
        void close() {
            // Makes a second call harmless: a test may close the window itself and leave the
            // destructor to run again. It also keeps kill() from odd targets, since a pid of -1
            // would be negated to process 1, and 0 would mean the test's own process group. The
            // negative number below signals a whole group, so the child must lead one.
            if (pid <= 0) return;
            ::kill(-pid, SIGTERM);
            // The wait needs the id, so `pid` is cleared only after it.
            testing::waitForProcess(pid, 10s);
            pid = -1;
        }
        // -1 while there is no process to close.
        pid_t pid = -1;
    };

    // Static, so that the nested PersonWindow reaches the compositor without a fixture object.
    static inline testing::HeadlessKWin* kwin = nullptr;
};

// Runs the rest of the test as the person where the test runs as root.
#define VORLITH_AS_THE_PERSON()                           \
    do {                                                  \
        if (::geteuid() == 0) {                           \
            ASSERT_EQ(kwin->runCurrentTestAsPerson(), 0); \
            return;                                       \
        }                                                 \
    } while (false)

// The window of the list with `appID`; none when it is not listed.
std::optional<ListedWindow> listed(WindowList& list, const std::string& appID) {
    // Binding the loop to a member of the returned listing keeps the whole temporary alive until
    // the loop ends. Where two windows share an id, the first in the list, the one nearer the
    // front, is taken.
    for (const auto& window : list.snapshot().windows)
        if (window.ownerName == appID) return window;
    return std::nullopt;
}

// Runs the main loop until the list shows the window with `appID` as `holds` wants, the list
// having said it changed.
bool listShows(WindowList& list, const std::string& appID,
               const std::function<bool(const std::optional<ListedWindow>&)>& holds) {
    // `holds` is handed the empty optional too, so a caller can also wait for a window to be gone.
    if (testing::runMainContextUntil([&] { return holds(listed(list, appID)); }, std::chrono::seconds(30))) return true;
    // After the time limit the windows that are listed are printed, so that a failed wait shows
    // what was there instead.
    for (const auto& window : list.snapshot().windows)
        std::cout << "listed: " << window.ownerName << " of " << window.pid << " at " << window.bounds.x << ","
                  << window.bounds.y << " " << window.bounds.width << "x" << window.bounds.height << "\n";
    return false;
}

// Runs the main loop until KWin has given the new window the focus: until then KWin is still
// setting the window up, and may undo what a script changes of it.
bool settled(WindowList& list, pid_t pid) {
    // The list takes activePID from the window that carries KWin's active state, so equality with
    // `pid` means that this program has the focus.
    return testing::runMainContextUntil([&] { return list.snapshot().activePID == pid; }, std::chrono::seconds(30));
}

TEST_F(KWinCompositor, OffersLayerShellIdleNotificationAndItsWindowList) {
    VORLITH_AS_THE_PERSON();
    // The offer is asked of the running compositor, and the same offer then feeds the choice of
    // path, so the two are tested together.
    const auto offer = probeCompositor(kwin->socket().c_str());
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->hasLayerShell());
    EXPECT_TRUE(offer->hasIdleNotify());
    EXPECT_TRUE(offer->hasPlasmaWindows());
    // Of the two kinds of window list asked about, only Plasma's may be there.
    EXPECT_FALSE(offer->hasForeignToplevels());
    SessionFacts facts{kwin->socket().string(), "", "wayland", "", offer};
    EXPECT_EQ(chooseWindowingPath(facts).path, WindowingPath::waylandLayerShell);
}

// A KWin script that sets a property of the window of the application "person-game".
std::string setOnGame(const std::string& assignment) {
    // The text is pasted straight after "window.", so it may be a call as well as an assignment:
    // "fullScreen = true" becomes "window.fullScreen = true;" and "setMaximize(true, true)"
    // becomes a method call. Windows of other applications are left alone.
    return "workspace.clientList().forEach(function (window) {\n"
           "    if (window.resourceClass == \"person-game\") window." +
           assignment + ";\n});\n";
}

TEST_F(KWinCompositor, TheWindowListFollowsANativeWindowInAndOutOfFullScreen) {
    VORLITH_AS_THE_PERSON();
    // The factory is given no socket, so the variable must be set before the list is made.
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    auto list = makePlasmaWindowList({});
    int changes = 0;
    list->setChangeHandler([&] { ++changes; });
    // Opened after the list and its handler exist, so that its arrival has to come in as a change.
    PersonWindow game("person-game");
    // A window is listed with an empty rectangle until its geometry arrives; waiting for a width
    // rather than for mere presence keeps the bounds checks below from reading that.
    ASSERT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window && window->bounds.width > 0; }))
        << testing::readTextFile(kwin->folder() / "window.log");
    EXPECT_GT(changes, 0) << "the list said it changed";
    auto window = listed(*list, "person-game");
    EXPECT_EQ(window->pid, game.pid) << "KWin names the owner";
    EXPECT_EQ(window->level, WindowLevel::normal);
    EXPECT_TRUE(window->isOnScreen);
    // KWin may place the window on either output, so the checks accept both.
    const Rect firstOutput{0, 0, 640, 480}, secondOutput{640, 0, 640, 480};
    // Kept to prove later that leaving full screen brings back the very same rectangle.
    const Rect windowed = window->bounds;
    EXPECT_GT(windowed.width, 0);
    EXPECT_TRUE(firstOutput.intersection(windowed) || secondOutput.intersection(windowed));
    EXPECT_FALSE(windowed == firstOutput || windowed == secondOutput);
    // Waits for the focus before the first script, whose change KWin might otherwise undo.
    EXPECT_TRUE(settled(*list, game.pid)) << "the new window has the focus";

    ASSERT_TRUE(kwin->runScript(setOnGame("fullScreen = true")));
    // A full-screen geometry is passed on without the margin a maximised one gets, so it must
    // equal the output exactly.
    ASSERT_TRUE(listShows(*list, "person-game", [&](const auto& window) {
        return window && (window->bounds == firstOutput || window->bounds == secondOutput);
    })) << "full screen over the whole of its output";
    ASSERT_TRUE(kwin->runScript(setOnGame("fullScreen = false")));
    ASSERT_TRUE(listShows(*list, "person-game", [&](const auto& window) {
        return window && window->bounds == windowed;
    })) << "back in its window";

    // Maximised, it fills what the panels leave of its output, which KWin does not say.
    ASSERT_TRUE(kwin->runScript(setOnGame("setMaximize(true, true)")));
    // The output less two points on every side: 640 - 2 * 2 = 636 and 480 - 2 * 2 = 476, starting
    // at 2 on the first output and at 640 + 2 = 642 on the second.
    ASSERT_TRUE(listShows(*list, "person-game", [&](const auto& window) {
        return window && (window->bounds == Rect{2, 2, 636, 476} || window->bounds == Rect{642, 2, 636, 476});
    })) << "maximised";

    ASSERT_TRUE(kwin->runScript(setOnGame("minimized = true")));
    // A minimised window stays in the list and only loses its on-screen mark, so presence is
    // required as well.
    ASSERT_TRUE(listShows(*list, "person-game", [&](const auto& window) { return window && !window->isOnScreen; }))
        << "minimised, it is not on screen";

    // Closed while the list still lives, so that the removal can be watched; the destructor then
    // finds nothing left to do.
    game.close();
    ASSERT_TRUE(listShows(*list, "person-game", [](const auto& window) { return !window.has_value(); }))
        << "a closed window leaves the list";
}

TEST_F(KWinCompositor, OwnWindowsAndTheStackingOrderAreKept) {
    VORLITH_AS_THE_PERSON();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    // The window is opened by another process, so its process id alone would not make it ours. The
    // application id given here does, and the list then reports this process's id for it.
    auto list = makePlasmaWindowList({"our-window"});
    // Opened and awaited one after the other, so that which of the two is newer is certain.
    PersonWindow ours("our-window");
    ASSERT_TRUE(listShows(*list, "our-window", [](const auto& window) { return window.has_value(); }));
    PersonWindow theirs("their-window");
    ASSERT_TRUE(listShows(*list, "their-window", [](const auto& window) { return window.has_value(); }));
    EXPECT_EQ(listed(*list, "our-window")->pid, ::getpid()) << "ours by its application id";
    auto inFront = [&](const char* front, const char* behind, std::chrono::seconds limit) {
        return testing::runMainContextUntil(
            [&] {
                // Both look-ups use one snapshot, since iterators can be compared only within the
                // same vector.
                const auto windows = list->snapshot().windows;
                auto at = [&](const char* appID) {
                    return std::find_if(windows.begin(), windows.end(),
                                        [&](const ListedWindow& window) { return window.ownerName == appID; });
                };
                // A lower position is nearer the front: at positions 0 and 1 the answer is true. A
                // missing `front` gives end(), which is less than nothing here, so it fails by
                // itself. A missing `behind` needs its own check, as a listed window would come
                // before end().
                return at(front) < at(behind) && at(behind) != windows.end();
            },
            limit);
    };
    EXPECT_TRUE(inFront("their-window", "our-window", std::chrono::seconds(10))) << "the newer window is in front";
    // Raised, the older one comes to the front: the list follows KWin's stacking. Asked
    // again while the newer one may still be taking the focus it was given.
    bool raised = false;
    // Up to ten tries with two seconds each for the list to show the new order.
    for (int attempt = 0; attempt < 10 && !raised; ++attempt) {
        ASSERT_TRUE(kwin->runScript(R"(
            workspace.clientList().forEach(function (window) {
                if (window.resourceClass == "our-window") workspace.activeClient = window;
            });)"));
        // The order is read from the list rather than from KWin, so the stacking event has to
        // arrive and be applied.
        raised = inFront("our-window", "their-window", std::chrono::seconds(2));
    }
    EXPECT_TRUE(raised);
}

// The desktop's own windows (its background, panels, notices) skip the task bar.
TEST_F(KWinCompositor, AWindowThatSkipsTheTaskBarCoversNothingUnlessItGoesFullScreen) {
    VORLITH_AS_THE_PERSON();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    auto list = makePlasmaWindowList({});
    PersonWindow game("person-game");
    ASSERT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window.has_value(); }));
    // Without this wait KWin may still be setting up the window and drop the flag set next.
    ASSERT_TRUE(settled(*list, game.pid));
    ASSERT_TRUE(kwin->runScript(setOnGame("skipTaskbar = true")));
    EXPECT_TRUE(listShows(*list, "person-game",
                          [](const auto& window) { return window && window->level == WindowLevel::desktopIcon; }));
    // The window still skips the task bar here; full screen has to outweigh that flag for the
    // level to return to normal.
    ASSERT_TRUE(kwin->runScript(setOnGame("fullScreen = true")));
    EXPECT_TRUE(listShows(*list, "person-game",
                          [](const auto& window) { return window && window->level == WindowLevel::normal; }));
}

TEST_F(KWinCompositor, AWindowOnAnotherVirtualDesktopIsNotOnScreen) {
    VORLITH_AS_THE_PERSON();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    auto list = makePlasmaWindowList({});
    PersonWindow game("person-game");
    ASSERT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window && window->isOnScreen; }));
    ASSERT_TRUE(settled(*list, game.pid));
    // One script does both, the count first, because the second desktop must exist before the
    // window can be moved to it.
    ASSERT_TRUE(kwin->runScript("workspace.desktops = 2;\n" + setOnGame("desktop = 2")));
    EXPECT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window && !window->isOnScreen; }))
        << "on the second desktop while the first is shown";
    // Nothing about the window changes here, only which desktop is active, so this checks that the
    // list follows the desktops' own events.
    ASSERT_TRUE(kwin->runScript("workspace.currentDesktop = 2;"));
    EXPECT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window && window->isOnScreen; }))
        << "shown with the second desktop";
    // The window was on desktop 2, and the switch goes back to desktop 1, so only being on all
    // desktops can keep it on screen.
    ASSERT_TRUE(kwin->runScript(setOnGame("onAllDesktops = true") + "workspace.currentDesktop = 1;"));
    EXPECT_TRUE(listShows(*list, "person-game", [](const auto& window) { return window && window->isOnScreen; }))
        << "on every desktop";
    // Back to one desktop, as the compositor is shared with the tests that follow.
    ASSERT_TRUE(kwin->runScript("workspace.desktops = 1;"));
}

TEST_F(KWinCompositor, XwaylandWindowsAreInTheSameList) {
    VORLITH_AS_THE_PERSON();
    ASSERT_TRUE(kwin->x11Display()) << "KWin runs Xwayland";
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    auto list = makePlasmaWindowList({});
    // The same program as in the other tests, but drawn through X11.
    PersonWindow x11("person-x11", "x11");
    // KWin names an X11 window's application after its class, in lower case.
    ASSERT_TRUE(testing::runMainContextUntil(
        [&] {
            // Name, process and width must hold for the same window, so another window of that
            // name cannot satisfy the wait.
            for (const auto& window : list->snapshot().windows)
                if (window.ownerName == "person-x11" && window.pid == x11.pid && window.bounds.width > 0) return true;
            return false;
        },
        std::chrono::seconds(30)))
        << testing::readTextFile(kwin->folder() / "window.log");
}

// KWin's virtual input device: a mouse that the test moves.
class FakeMouse {
public:
    // The first round trip lets the registry's announcements arrive, which sets `input_`; the
    // second has the compositor handle the authentication before a motion is sent. If the
    // connection fails or the interface is not offered, `input_` stays null and move() returns
    // false.
    explicit FakeMouse(const std::filesystem::path& socket) {
        display_ = wl_display_connect(socket.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (input_) org_kde_kwin_fake_input_authenticate(input_, "tests", "moves the pointer");
        wl_display_roundtrip(display_);
    }
    // The objects go before the connection they belong to, which must still be open when they are
    // destroyed.
    ~FakeMouse() {
        if (input_) org_kde_kwin_fake_input_destroy(input_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }
    bool move() {
        if (!input_) return false;
        // A relative step of 3 to the right and 2 down, in Wayland's fixed-point numbers with 8
        // fraction bits (3 becomes 768). The round trip sends the buffered request and returns
        // once the compositor has handled it, or a negative number when the connection is broken.
        org_kde_kwin_fake_input_pointer_motion(input_, wl_fixed_from_int(3), wl_fixed_from_int(2));
        return wl_display_roundtrip(display_) >= 0;
    }

private:
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<FakeMouse*>(data);
        // Binds no more than the compositor offers, since asking for more is a protocol error: an
        // offer of 2 binds 2, an offer of 5 binds 4.
        if (std::string_view(interface) == org_kde_kwin_fake_input_interface.name)
            self->input_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
                registry, name, &org_kde_kwin_fake_input_interface, std::min<std::uint32_t>(version, 4)));
    }
    // Empty but needed, because libwayland ends the program on an event whose listener entry is
    // null.
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    // libwayland keeps the pointer to this table and does not copy it, so it must outlive the
    // registry object.
    static constexpr wl_registry_listener listener{announced, withdrawn};
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

TEST_F(KWinCompositor, IdleNotificationSaysWhenInputStopsAndWhenItComesBack) {
    VORLITH_AS_THE_PERSON();
    testing::ScopedEnvironment display("WAYLAND_DISPLAY", kwin->socket().c_str());
    FakeMouse mouse(kwin->socket());
    // Shows that the fake input works and counts as fresh input just before the idle clock is
    // started.
    ASSERT_TRUE(mouse.move());
    WaylandIdleTime idle(1s);
    ASSERT_TRUE(testing::runMainContextUntil([&] { return idle.isAvailable(); }))
        << "the notification is asked for once the compositor's announcements are read";
    // Available but below the threshold of one second, the answer is zero and not an empty value.
    EXPECT_EQ(idle.secondsSinceInput(), 0.0);
    // An empty value counts as zero, so the wait goes on instead of passing by mistake.
    ASSERT_TRUE(testing::runMainContextUntil([&] { return idle.secondsSinceInput().value_or(0) >= 1.0; }))
        << "idle after the threshold without input";
    ASSERT_TRUE(mouse.move());
    // An empty optional does not equal 0.0, so losing the notification would not pass for
    // activity.
    EXPECT_TRUE(testing::runMainContextUntil([&] { return idle.secondsSinceInput() == 0.0; }))
        << "the pointer's motion is input";
}

}  // namespace
}  // namespace vorlith::platform
