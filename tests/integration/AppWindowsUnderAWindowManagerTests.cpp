// The application's own windows as a person meets them under a window manager (openbox) on
// the X server: at a first start the small window that reaches Vorlith is not hidden under the
// library; a click on the small window counts while what its rows read changes; coming back
// to Vorlith through one of its windows is noticed as a coming back (what changed outside it
// meanwhile is followed).
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::integration {
namespace managed_windows {
namespace {

namespace fs = std::filesystem;

std::string titleOf(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data)
        title.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return title;
}

// A window list the window manager keeps on the root window, as window ids.
std::vector<Window> rootList(Display* display, const char* property) {
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        windows.assign(ids, ids + items);
    }
    if (data) XFree(data);
    return windows;
}

std::optional<Window> managedWindowTitled(Display* display, const std::string& title) {
    for (Window window : rootList(display, "_NET_CLIENT_LIST"))
        if (titleOf(display, window) == title) return window;
    return std::nullopt;
}

std::optional<Window> activeWindow(Display* display) {
    const auto active = rootList(display, "_NET_ACTIVE_WINDOW");
    if (active.empty()) return std::nullopt;
    return active.front();
}

// What a task bar or pager sends when the person picks a window in it.
void activate(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the person's own choice
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// Gives `window` the focus, asking again now and then: a window mapped a moment ago may not be
// managed yet, and a program still starting may raise its own window after the request.
bool focus(Display* display, Window window) {
    int looks = 0;
    return eventually([&] {
        if (looks++ % 10 == 0) activate(display, window);
        return activeWindow(display) == window;
    });
}

// Where a window is in the window manager's stacking, bottom first; none when it is not listed.
std::optional<std::size_t> stackingPlace(Display* display, Window window) {
    const auto stacking = rootList(display, "_NET_CLIENT_LIST_STACKING");
    const auto found = std::find(stacking.begin(), stacking.end(), window);
    if (found == stacking.end()) return std::nullopt;
    return static_cast<std::size_t>(found - stacking.begin());
}

// Where the X server stacks a window among the root's children (the frame the window manager
// put it in, or the window itself), bottom first.
std::optional<std::size_t> serverStackingPlace(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    Window top = window;
    for (;;) {
        Window rootOfIt = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, top, &rootOfIt, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) break;
        top = parent;
    }
    Window rootOfIt = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOfIt, &parent, &children, &count)) return std::nullopt;
    std::optional<std::size_t> place;
    for (unsigned i = 0; i < count; ++i)
        if (children[i] == top) place = i;
    if (children) XFree(children);
    return place;
}

// Before: the library window, shown for the empty library after the small window, covered it,
// and a newcomer never saw the way back to Vorlith once the library was closed.
TEST(AppWindowsUnderAWindowManager, AtAFirstStartTheSmallWindowIsAboveTheLibrary) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 1024, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    Display* display = session.screen()->display();
    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}});
    std::optional<Window> small;
    std::optional<Window> library;
    ASSERT_TRUE(eventually(
        [&] {
            small = managedWindowTitled(display, "Vorlith");
            library = managedWindowTitled(display, "Vorlith Library");
            // Both placed by the window manager, and one of them given the keyboard: the
            // first start's windows are all up.
            const auto active = activeWindow(display);
            return small && library && session.screen()->isViewable(*small) && session.screen()->isViewable(*library) &&
                   active && (*active == *small || *active == *library);
        },
        60s))
        << "the small window and the library open at a first start\n"
        << app.log();
    // For a person to look at: both drawn (the small window's middle no longer the black of
    // a window not yet drawn).
    const VirtualScreen::Box smallBox = session.screen()->frame(*small);
    eventually([&] {
        return session.screen()->pixel(smallBox.x + smallBox.width / 2, smallBox.y + smallBox.height / 2) != 0;
    });
    session.screen()->screenshot("FirstStart");
    const auto smallPlace = stackingPlace(display, *small);
    const auto libraryPlace = stackingPlace(display, *library);
    ASSERT_TRUE(smallPlace && libraryPlace);
    EXPECT_GT(*smallPlace, *libraryPlace) << "the window manager stacks the small window above the library";
    const auto smallOnServer = serverStackingPlace(display, *small);
    const auto libraryOnServer = serverStackingPlace(display, *library);
    ASSERT_TRUE(smallOnServer && libraryOnServer);
    EXPECT_GT(*smallOnServer, *libraryOnServer) << "the X server shows the small window above the library";
    EXPECT_EQ(app.quit(), 0);
}

// Before: whenever anything its rows read changed (here the displays), the small window
// replaced the buttons of all its rows, even where none showed anything new, and a click being
// made on one was lost: its press went to a button that went away. At a start, and under load,
// such changes come often, and a person's click did nothing.
TEST(AppWindowsUnderAWindowManager, AClickOnTheSmallWindowCountsWhileWhatItsRowsReadChanges) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 600}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    // A person who has a wallpaper: no library opens, only the small window.
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xC00000);
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", redID}}}}}});
    screen.moveTo(screen.monitor(0).centreX(), screen.monitor(0).centreY());
    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}});
    std::optional<XWindow> small;
    ASSERT_TRUE(eventually([&] { return (small = vorlithsWindow(screen)).has_value(); }, 60s))
        << "the small window opens";
    // Its rows drawn, the same in two looks in a row; the last is "Quit Vorlith". The start's
    // second reading of the displays done: Xvfb's monitors have no EDID, so Vorlith reads them
    // again a second after each change.
    VirtualScreen::Box box;
    std::vector<std::pair<int, int>> bands, before;
    ASSERT_TRUE(eventually([&] {
        box = screen.frame(*small);
        bands = drawnBands(screen, box);
        const bool settled = bands.size() >= 3 && bands == before;
        before = bands;
        return settled;
    }));
    ASSERT_LT(box.x + box.width, screen.monitor(1).x) << "the small window is on the monitor that stays";
    ASSERT_TRUE(app.logShows("Displays read again: ", 0, 60s));

    // Pressed on "Quit Vorlith"; the other monitor unplugged while the button is held, and
    // released once Vorlith has read the displays without it, and read them again a second
    // later: by then it has done all that the change made it do.
    const std::size_t mark = app.logMark();
    screen.press(box.x + box.width / 2, box.y + (bands.back().first + bands.back().second) / 2);
    screen.unplug(1);
    const std::string unplugged = '"' + screen.monitor(1).name + '"';
    ASSERT_TRUE(eventually([&] {
        std::istringstream log(app.log().substr(mark));
        bool changed = false;
        for (std::string line; std::getline(log, line);) {
            if (line.find(unplugged) != std::string::npos) continue;
            if (line.find("Displays: ") != std::string::npos) changed = true;
            if (changed && line.find("Displays read again: ") != std::string::npos) return true;
        }
        return false;
    })) << "Vorlith read the displays again\n"
        << app.log();
    screen.release();
    EXPECT_EQ(app.waitForExit(), 0) << "the click on \"Quit Vorlith\" quits";
}

// The login item turned on or off in the desktop's own settings while Vorlith runs in the
// background, as a person who then comes back to Vorlith's window would find it.
void writeLoginItem(const fs::path& configHome, bool on) {
    const fs::path entry = configHome / "autostart" / "com.vorlith.Vorlith.desktop";
    if (!on) {
        fs::remove(entry);
        return;
    }
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Vorlith\nExec=Vorlith\n";
}

TEST(AppWindowsUnderAWindowManager, ComingBackToAWindowOfVorlithFollowsWhatChangedOutsideIt) {
    UserSession session({.windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    Display* display = session.screen()->display();
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.saveSettings({{"launchAtLogin", false}});
    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}});
    std::optional<Window> vorlith;
    ASSERT_TRUE(eventually([&] { return (vorlith = managedWindowTitled(display, "Vorlith")).has_value(); }, 60s))
        << "the small window opens";

    // Another program's window, which the person works in meanwhile, away from Vorlith's.
    const VirtualScreen::Monitor& right = session.screen()->monitor(1);
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), right.x + right.width - 140,
                                             right.height - 100, 120, 80, 0, 0, 0x808080);
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.x = right.x + right.width - 140;
    place.y = right.height - 100;
    place.width = 120;
    place.height = 80;
    XSetWMNormalHints(display, other, &place);
    XStoreName(display, other, "Another program");
    XMapWindow(display, other);
    XFlush(display);

    for (bool loginItem : {true, false}) {
        SCOPED_TRACE(loginItem ? "turned on outside" : "turned off outside");
        ASSERT_TRUE(focus(display, other)) << "the other program has the focus";
        writeLoginItem(session.configHome(), loginItem);
        ASSERT_TRUE(focus(display, *vorlith)) << "Vorlith's window has it";
        EXPECT_TRUE(eventually([&] {
            const auto settings = library.settings();
            return settings && (*settings)["launchAtLogin"] == loginItem;
        })) << "Vorlith followed the login item when its window became active";
    }
    XDestroyWindow(display, other);
    XFlush(display);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace managed_windows
}  // namespace vorlith::integration
