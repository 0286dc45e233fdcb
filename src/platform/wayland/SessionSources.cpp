/*
 * Picks the monitor, pointer, stacking and window list sources that fit the running session.
 * Monitors, pointer and stacking follow the display server GTK itself runs on, while the window
 * list follows the session, which can be a Wayland one even when GTK runs on X11 through Xwayland.
 * The compositor's answer about its window list is kept for the process, and the list's maker, its
 * reach and its description all go by it, so a change to one of the three has to be matched in the
 * others.
 */
#include "platform/wayland/SessionSources.h"

#include "platform/wayland/CompositorOffer.h"
#include "platform/wayland/PlasmaWindowList.h"
#include "platform/wayland/SessionPath.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "platform/wayland/WaylandWindowList.h"
#include "platform/windowing/DesktopPointer.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XRandrMonitorSource.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>

namespace vorlith::platform {
namespace {

// Turns a `DesktopPointer` registration into a `PointerSource`. It holds at most one registration,
// by its number, with 0 for none.
class DesktopPointerSource final : public PointerSource {
public:
    ~DesktopPointerSource() override { stop(); }
    bool start(Handlers handlers) override {
        // A second start replaces the first: were its number merely overwritten, the earlier
        // registration could no longer be removed.
        stop();
        listening_ =
            DesktopPointer::listen(DesktopPointer::Listener{std::move(handlers.moved), std::move(handlers.button)});
        return true;
    }
    void stop() override {
        if (listening_) DesktopPointer::stopListening(listening_);
        // Back to 0, so that a further stop, such as the destructor's after an explicit one, does
        // nothing.
        listening_ = 0;
    }

private:
    int listening_ = 0;
};

class DesktopPointerStack final : public WindowStack {
public:
    // The point is not looked at: the answer is for where the pointer is now, so it fits only
    // questions about the pointer's own place.
    std::optional<int> levelOfWindowAt(ScreenPoint) override {
        return DesktopPointer::isOverDesktop() ? WindowLevel::desktop : WindowLevel::normal;
    }
};

// A source that reads through one that lives on after it.
class SharedMonitorSource final : public MonitorSource {
public:
    explicit SharedMonitorSource(MonitorSource& source) : source_(source) {}
    std::vector<MonitorInfo> monitors() override { return source_.monitors(); }

private:
    // Not owned: the source must outlive each wrapper made on it.
    MonitorSource& source_;
};

// `none` and `withheld` both lead to the X server's list. They are kept apart so that
// `sessionWindowListReach` can tell a compositor without a known list from a KWin that does not
// show us its own.
enum class CompositorWindowList { none, withheld, wlroots, plasma };

// Which list of the toplevels the compositor of a Wayland session offers us; asked once.
CompositorWindowList compositorWindowList() {
    // Worked out at the first call and kept: a WAYLAND_DISPLAY changed afterwards has no effect.
    static const CompositorWindowList list = [] {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (!display || !*display) return CompositorWindowList::none;
        const auto offer = sessionCompositorOffer(display);
        if (!offer) return CompositorWindowList::none;
        // The order matters: a compositor offering both lists is read through the wlroots one, and
        // `withheld` is reached only by a KWin that offers neither.
        if (offer->hasForeignToplevels()) return CompositorWindowList::wlroots;
        if (offer->hasPlasmaWindows()) return CompositorWindowList::plasma;
        return offer->isKWin() ? CompositorWindowList::withheld : CompositorWindowList::none;
    }();
    return list;
}

}  // namespace

bool onWaylandSession() {
    // A recorded choice goes before what GTK runs on: `x11ThroughXwayland` counts as a Wayland
    // session although GTK then speaks X11. A recorded `x11` or `none` gives false.
    if (const auto path = recordedWindowingPath())
        return *path == WindowingPath::waylandLayerShell || *path == WindowingPath::x11ThroughXwayland;
    return gtkOnWayland();
}

// The compositor's lists hold Xwayland's windows too, so one list serves where it has one.
std::unique_ptr<WindowList> makeSessionWindowList() {
    // Outside a Wayland session the compositor is not asked, so a stray WAYLAND_DISPLAY cannot
    // take an X11 session away from the X server's list.
    const CompositorWindowList list = onWaylandSession() ? compositorWindowList() : CompositorWindowList::none;
    if (list == CompositorWindowList::none || list == CompositorWindowList::withheld) return makeX11WindowList();
    // GDK names our toplevels after the application's id, else the program's name.
    std::set<std::string> own;
    // Both names go in where both are known; the set keeps one if they are equal, and stays empty
    // if neither is set.
    if (const char* program = g_get_prgname()) own.insert(program);
    if (GApplication* application = g_application_get_default())
        if (const char* id = g_application_get_application_id(application)) own.insert(id);
    if (list == CompositorWindowList::plasma) return makePlasmaWindowList(std::move(own));
    return makeWaylandWindowList(std::move(own));
}

WindowListReach sessionWindowListReach() {
    if (!onWaylandSession()) return WindowListReach::everyWindow;
    switch (compositorWindowList()) {
        case CompositorWindowList::none: return WindowListReach::x11Only;
        case CompositorWindowList::withheld: return WindowListReach::x11OnlyWithheld;
        // Either compositor list reaches as far as the X server's does on an X11 session, so both
        // leave the switch for the shared answer below.
        case CompositorWindowList::wlroots:
        case CompositorWindowList::plasma: break;
    }
    return WindowListReach::everyWindow;
}

std::string sessionWindowListDescription() {
    if (!onWaylandSession()) return "the X server's";
    switch (compositorWindowList()) {
        case CompositorWindowList::wlroots: return "the compositor's (wlr-foreign-toplevel-management)";
        case CompositorWindowList::plasma: return "KWin's (org_kde_plasma_window_management)";
        case CompositorWindowList::none:
        case CompositorWindowList::withheld: break;
    }
    return "Xwayland's only, since the compositor shows this program no window list of its own (KWin shows its "
           "list to programs whose menu entry names org_kde_plasma_window_management in "
           "X-KDE-Wayland-Interfaces): pause rules about full-screen and maximised windows miss native Wayland "
           "windows";
}

std::unique_ptr<MonitorSource> makeSessionMonitorSource() {
    if (wl_display* shared = gtkWaylandConnection()) {
        // One source on GDK's connection for as long as GDK keeps it, the life of the process:
        // the outputs are bound once, not again at every read (see WaylandMonitorSource).
        static WaylandMonitorSource* const outputs = new WaylandMonitorSource("/sys/class/drm", shared);
        return std::make_unique<SharedMonitorSource>(*outputs);
    }
    return std::make_unique<XRandrMonitorSource>();
}

std::unique_ptr<PointerSource> makeSessionPointerSource() {
    // Asks about GTK, not the session: with GTK on X11 through Xwayland, the XInput source is the
    // one made.
    if (gtkOnWayland()) return std::make_unique<DesktopPointerSource>();
    return makeXInputPointerSource();
}

std::unique_ptr<WindowStack> makeSessionWindowStack() {
    if (gtkOnWayland()) return std::make_unique<DesktopPointerStack>();
    return makeX11WindowStack();
}

}  // namespace vorlith::platform
