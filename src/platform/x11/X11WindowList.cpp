#include "platform/windowing/ScreenSpace.h"
#include "platform/x11/EwmhWindow.h"
#include "platform/x11/WindowList.h"

#include <glib-unix.h>
#include <glib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <set>

namespace vorlith::platform {
namespace {

// The root properties whose change can move a window over a display or off it.
constexpr const char* kWatchedRootProperties[] = {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW",
                                                  "_NET_WORKAREA", "_NET_CURRENT_DESKTOP"};

bool processRuns(std::int32_t pid) {
    if (pid <= 0) return false;
    // EPERM: it runs, under another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

class X11WindowList final : public WindowList {
public:
    X11WindowList() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        for (const char* name : kWatchedRootProperties) watched_.push_back(XInternAtom(display_, name, False));
        int eventBase = 0, errorBase = 0;
        hasRandr_ = XRRQueryExtension(display_, &eventBase, &errorBase) != 0;
    }

    ~X11WindowList() override {
        if (source_) g_source_remove(source_);
        if (display_) XCloseDisplay(display_);
    }

    WindowListing snapshot() override {
        if (!display_) return {};
        // While following, every change that could alter the listing comes as an event on
        // this connection; with none since the last reading, the last listing stands and the
        // poll costs the server nothing (each request would be a round trip and a wake-up).
        if (following_) {
            drainEvents();
            if (cached_ && !stale_) {
                refreshOwners(*cached_);
                return *cached_;
            }
        }
        stale_ = false;
        WindowListing listing = read();
        if (following_) cached_ = listing;
        return listing;
    }

    void setChangeHandler(std::function<void()> changed) override {
        changed_ = std::move(changed);
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        if (changed_ && !source_) {
            // Root properties announce list, focus and work-area changes; its sub-structure
            // the top-level windows (frames included) created, mapped, moved and gone; its own
            // structure and RandR the monitors and the screen.
            XSelectInput(display_, root, PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask);
            if (hasRandr_) XRRSelectInput(display_, root, RRScreenChangeNotifyMask);
            XFlush(display_);
            source_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11WindowList::readable, this);
            following_ = true;
            stale_ = true;
        } else if (!changed_ && source_) {
            following_ = false;
            cached_.reset();
            {
                ewmh::IgnoredErrors ignored(display_);
                XSelectInput(display_, root, NoEventMask);
                if (hasRandr_) XRRSelectInput(display_, root, 0);
                for (Window window : followed_) XSelectInput(display_, window, NoEventMask);
            }
            followed_.clear();
            g_source_remove(source_);
            source_ = 0;
            drainEvents();
        }
    }

private:
    using Converter = std::function<Rect(double, double, double, double)>;

    // What a listed window does that can change its own entry: its properties (state, type,
    // owner, opacity, frame extents) and its structure (moved, resized, mapped, gone).
    static constexpr long kWindowEvents = PropertyChangeMask | StructureNotifyMask;

    // The owners may have ended without any window changing (a window naming another
    // process): asked again at each reading, which costs no server request.
    void refreshOwners(WindowListing& listing) {
        std::map<std::int32_t, bool> running;
        for (auto& window : listing.windows) {
            auto [entry, fresh] = running.try_emplace(window.pid, false);
            if (fresh) entry->second = processRuns(window.pid);
            window.ownerRunning = entry->second;
        }
    }

    WindowListing read() {
        WindowListing listing;
        std::set<Window> seen;
        ewmh::IgnoredErrors ignored(display_);
        const Window root = DefaultRootWindow(display_);
        const Converter convert = converter(root);

        std::vector<unsigned long> stacking =
            ewmh::longList(display_, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 65536);
        if (stacking.empty()) {
            auto children = ewmh::rootChildren(display_, root);
            stacking.assign(children.begin(), children.end());
        }
        std::map<std::int32_t, bool> running;  // once per process per listing
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            const Window window = *it;
            // Followed before it is read, so that no change falls between the two.
            if (following_ && !followed_.contains(window)) XSelectInput(display_, window, kWindowEvents);
            seen.insert(window);
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, window, &attributes) || attributes.c_class == InputOnly) continue;
            int x = 0, y = 0;
            Window child = None;
            if (!XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child)) continue;
            ListedWindow listed;
            const auto pids = ewmh::longList(display_, window, "_NET_WM_PID", XA_CARDINAL, 1);
            if (!pids.empty()) listed.pid = static_cast<std::int32_t>(pids.front());
            auto [entry, fresh] = running.try_emplace(listed.pid, false);
            if (fresh) entry->second = processRuns(listed.pid);
            listed.ownerRunning = entry->second;
            listed.ownerName = className(window);
            listed.level = ewmh::levelOf(display_, window, attributes.override_redirect != 0);
            // The frame the window manager draws around the window belongs to it.
            auto extents = ewmh::longList(display_, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
            extents.resize(4, 0);
            const double left = static_cast<double>(extents[0]), right = static_cast<double>(extents[1]);
            const double top = static_cast<double>(extents[2]), bottom = static_cast<double>(extents[3]);
            listed.bounds =
                convert(x - left, y - top, attributes.width + left + right, attributes.height + top + bottom);
            const auto opacity = ewmh::longList(display_, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, 1);
            if (!opacity.empty()) listed.opacity = static_cast<double>(opacity.front() & 0xffffffffUL) / 4294967295.0;
            const auto states = ewmh::longList(display_, window, "_NET_WM_STATE", XA_ATOM, 1024);
            listed.isOnScreen =
                attributes.map_state == IsViewable && !ewmh::hasAtom(display_, states, "_NET_WM_STATE_HIDDEN");
            listing.windows.push_back(std::move(listed));
        }
        if (following_) {
            for (Window window : followed_)
                if (!seen.contains(window)) XSelectInput(display_, window, NoEventMask);
            followed_ = std::move(seen);
        }

        const auto active = ewmh::longList(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
        if (!active.empty() && active.front() != None) {
            const auto pids = ewmh::longList(display_, active.front(), "_NET_WM_PID", XA_CARDINAL, 1);
            if (!pids.empty()) listing.activePID = static_cast<std::int32_t>(pids.front());
        }
        // One area per virtual desktop; the current one applies.
        const auto areas = ewmh::longList(display_, root, "_NET_WORKAREA", XA_CARDINAL, 4096);
        const auto current = ewmh::longList(display_, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
        const std::size_t desktop = current.empty() ? 0 : current.front();
        if (areas.size() >= (desktop + 1) * 4) {
            const auto* area = &areas[desktop * 4];
            listing.workArea = convert(static_cast<double>(static_cast<long>(area[0])),
                                       static_cast<double>(static_cast<long>(area[1])), static_cast<double>(area[2]),
                                       static_cast<double>(area[3]));
        }
        return listing;
    }

    // Root pixels to points from the primary display's top-left corner.
    Converter converter(Window root) {
        double originX = 0, originY = 0;
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count)) {
            const XRRMonitorInfo* primary = count > 0 ? &monitors[0] : nullptr;
            for (int i = 0; i < count; ++i)
                if (monitors[i].primary) primary = &monitors[i];
            if (primary) {
                originX = primary->x;
                originY = primary->y;
            }
            XRRFreeMonitors(monitors);
        }
        const double scale = windowScaleFromEnvironment();
        return [=](double x, double y, double width, double height) {
            return Rect{(x - originX) / scale, (y - originY) / scale, width / scale, height / scale};
        };
    }

    std::string className(Window window) {
        XClassHint hint{};
        std::string name;
        if (XGetClassHint(display_, window, &hint)) {
            if (hint.res_class) name = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return name;
    }

    // Reads what the server has sent without waiting. Any event may change the listing;
    // only the watched root properties are announced at once, the rest waits for the poll.
    bool drainEvents() {
        bool relevant = false;
        const Window root = DefaultRootWindow(display_);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            stale_ = true;
            if (event.type != PropertyNotify || event.xproperty.window != root) continue;
            for (Atom atom : watched_)
                if (event.xproperty.atom == atom) relevant = true;
        }
        return relevant;
    }

    static gboolean readable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<X11WindowList*>(data);
        const bool relevant = self->drainEvents();
        if (relevant && self->changed_) {
            // On a copy: the handler may stop the following, and replace the function.
            auto changed = self->changed_;
            changed();
        }
        return G_SOURCE_CONTINUE;
    }

    Display* display_;
    std::vector<Atom> watched_;
    std::function<void()> changed_;
    guint source_ = 0;
    bool hasRandr_ = false;
    // Events are selected and read: the cached listing holds until one comes.
    bool following_ = false;
    bool stale_ = true;
    std::optional<WindowListing> cached_;
    // The windows whose events are selected: those of the last reading.
    std::set<Window> followed_;
};

}  // namespace

std::unique_ptr<WindowList> makeX11WindowList() { return std::make_unique<X11WindowList>(); }

}  // namespace vorlith::platform
