/*
 * Follows KWin's windows over the Plasma window-management protocol and turns them into a
 * WindowListing. Registry events bind the managers; each window or virtual desktop then announced
 * gets a record and a listener, and later events only update that record and mark the list as
 * changed. snapshot() catches up with the connection and derives order, level, visibility and
 * bounds from the records at that moment. Outputs are left to OutputLayout, whose rectangles are
 * needed for maximised windows and for the shift to the primary output.
 */
#include "platform/wayland/PlasmaWindowList.h"

#include "platform/wayland/OutputLayout.h"
#include "platform/wayland/WindowListConnection.h"
#include "platform/x11/WindowStack.h"

#include <unistd.h>
#include <wayland-client.h>

#include "plasma-virtual-desktop-client.h"
#include "plasma-window-management-client.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlith::platform {
namespace {

// The first version that names windows by uuid both when they come and in the stacking.
constexpr std::uint32_t minimumVersion = 13;
// Binding stops here even if more is offered, because a later version could send events for which
// the listener tables below have no entry.
constexpr std::uint32_t highestVersion = 16;
// More windows than any desktop holds: past it the compositor's announcements are not
// followed, so that a compositor gone wrong cannot make the list grow without end.
constexpr std::size_t maximumWindows = 1024;
// Likewise for virtual desktops, and the ones a window is on.
constexpr std::size_t maximumDesktops = 64;

// The record does not free its handle; whoever removes it from the list must destroy the handle
// too.
struct VirtualDesktop {
    org_kde_plasma_virtual_desktop* handle = nullptr;
    std::string id;
    bool active = false;
};

// As with the desktops, the handle is destroyed by the code that drops the record. The fields are
// what the compositor last said, uncorrected; snapshot() does the interpreting.
struct PlasmaWindow {
    org_kde_plasma_window* handle = nullptr;
    std::string uuid;
    std::string appID;
    std::uint32_t pid = 0;
    std::uint32_t states = 0;
    std::optional<Rect> geometry;
    // The virtual desktops it is on by id; on none, it is on all.
    std::set<std::string> desktops;
    // Its first states came (initial_state): until then it is not listed.
    bool known = false;

    // True when a bit of `state` is set in the flags, so it is meant to be asked about one state
    // at a time.
    bool has(std::uint32_t state) const { return (states & state) != 0; }
};

class PlasmaWindowList final : public WindowListConnection {
public:
    explicit PlasmaWindowList(std::set<std::string> ownAppIDs) : ownAppIDs_(std::move(ownAppIDs)) {
        // The members are initialised before this body runs, so the first announcement already
        // finds `layout_` in place.
        connect(registryListener, this);
    }
    // The Wayland objects are destroyed here because the base class is torn down only after this
    // body, and they must go before the connection does. The layout is reset by hand for the same
    // reason.
    ~PlasmaWindowList() override {
        for (auto& window : windows_) org_kde_plasma_window_destroy(window->handle);
        if (manager_) org_kde_plasma_window_management_destroy(manager_);
        for (auto& desktop : desktops_) org_kde_plasma_virtual_desktop_destroy(desktop->handle);
        if (desktopManager_) org_kde_plasma_virtual_desktop_management_destroy(desktopManager_);
        layout_.reset();
    }

    WindowListing snapshot() override {
        WindowListing listing;
        // Without a usable manager, or when catching up fails, the listing is empty rather than
        // out of date.
        if (!manager_ || !catchUp()) return listing;
        for (const PlasmaWindow* window : frontToBack()) {
            if (!window->known) continue;
            ListedWindow listed;
            // A window is ours by process id or by application id; the second covers a window of
            // ours that KWin reports under another process.
            const bool own =
                window->pid == static_cast<std::uint32_t>(::getpid()) || ownAppIDs_.contains(window->appID);
            // The protocol's id is unsigned, so one above 2147483647 is held at that number
            // instead of turning negative.
            listed.pid = own ? static_cast<std::int32_t>(::getpid())
                             : static_cast<std::int32_t>(
                                   std::min<std::uint32_t>(window->pid, std::numeric_limits<std::int32_t>::max()));
            listed.ownerRunning = true;
            listed.ownerName = window->appID;
            listed.level = levelOf(*window);
            // Three things hide a window: being minimised, the desktop being shown, and being on
            // another virtual desktop.
            listed.isOnScreen = !window->has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) && !showingDesktop_ &&
                                onCurrentDesktop(*window);
            // The maximised correction comes first, since it looks for the output in layout
            // coordinates; only then is the result moved to the primary output's origin. A window
            // without geometry yet has an empty rectangle.
            listed.bounds = window->geometry ? layout_->fromPrimary(placeOf(*window)) : Rect{0, 0, 0, 0};
            // An id of 0 means KWin has not named the owner yet, so it does not become the active
            // process.
            if (window->has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) && listed.pid != 0)
                listing.activePID = listed.pid;
            listing.windows.push_back(std::move(listed));
        }
        return listing;
    }

private:
    // The desktop, its panels, notifications and on-screen displays skip the task bar: they
    // are the desktop's own, not windows that cover the wallpaper, unless one goes full screen.
    static int levelOf(const PlasmaWindow& window) {
        // The order decides when several states are set: full screen outweighs the task-bar flag,
        // and that outweighs keep-below and keep-above. A panel with both SKIPTASKBAR and
        // KEEP_ABOVE is thus at the desktop's level.
        if (window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN)) return WindowLevel::normal;
        if (window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPTASKBAR)) return WindowLevel::desktopIcon;
        if (window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_KEEP_BELOW)) return WindowLevel::belowNormal;
        if (window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_KEEP_ABOVE)) return WindowLevel::above;
        return WindowLevel::normal;
    }

    // KWin says nothing of the area its panels leave: a maximised window fills what it leaves
    // of the output its middle is on.
    Rect placeOf(const PlasmaWindow& window) const {
        // The caller has checked that there is a geometry.
        const Rect& geometry = *window.geometry;
        // A window both maximised and full screen keeps its geometry, as it covers the whole
        // output and must not get the margin.
        if (!window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED) ||
            window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN))
            return geometry;
        // With 640x480 outputs side by side, a window at (640, 30) of 640x450 has its middle at
        // (960, 255), so it is on the second output and is listed as 636x476 at (642, 2). When no
        // output holds the middle, the geometry stays as it is.
        const auto output = layout_->outputAt(geometry.x + geometry.width / 2, geometry.y + geometry.height / 2);
        return output ? maximizedOn(*output) : geometry;
    }

    // KWin hides the windows of the other virtual desktops. Without word of which desktop is
    // current, every window counts.
    bool onCurrentDesktop(const PlasmaWindow& window) const {
        if (window.desktops.empty() || window.has(ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ON_ALL_DESKTOPS)) return true;
        // Tells "active desktops are known and the window is on none of them" from "no desktop is
        // known to be active". Only the first hides the window.
        bool anyActive = false;
        for (const auto& desktop : desktops_) {
            if (!desktop->active) continue;
            anyActive = true;
            if (window.desktops.contains(desktop->id)) return true;
        }
        return !anyActive;
    }

    // KWin's stacking lists the windows bottom to top; any it has not placed yet go last.
    std::vector<const PlasmaWindow*> frontToBack() const {
        std::vector<const PlasmaWindow*> ordered;
        ordered.reserve(windows_.size());
        // Walks the stacking from its top. A uuid without a record is passed over and a repeated
        // one counts at its highest place: stacking a, b, a with a further window c gives a, b, c.
        for (auto uuid = stacking_.rbegin(); uuid != stacking_.rend(); ++uuid)
            if (const PlasmaWindow* window = find(*uuid);
                window && std::find(ordered.begin(), ordered.end(), window) == ordered.end())
                ordered.push_back(window);
        for (const auto& window : windows_)
            if (std::find(ordered.begin(), ordered.end(), window.get()) == ordered.end())
                ordered.push_back(window.get());
        return ordered;
    }

    // Null when no record has the uuid, which is normal for a stacking entry whose window has gone
    // or was not taken in.
    const PlasmaWindow* find(std::string_view uuid) const {
        for (const auto& window : windows_)
            if (window->uuid == uuid) return window.get();
        return nullptr;
    }

    // Registry.
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        const std::string_view offered(interface);
        // The layout looks first and claims outputs and their manager; what it refuses may be one
        // of the two Plasma managers.
        if (self->layout_->announced(registry, name, offered, version)) return;
        // A manager below version 13 is not bound, so `manager_` stays null and the snapshots stay
        // empty. An offer of 14 binds 14, one of 20 binds 16.
        if (offered == org_kde_plasma_window_management_interface.name && !self->manager_ &&
            version >= minimumVersion) {
            self->manager_ = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
                registry, name, &org_kde_plasma_window_management_interface, std::min(version, highestVersion)));
            org_kde_plasma_window_management_add_listener(self->manager_, &managerListener, self);
        } else if (offered == org_kde_plasma_virtual_desktop_management_interface.name && !self->desktopManager_) {
            // This manager is optional: without it no desktop is known to be active, and windows
            // are not hidden for their desktop.
            self->desktopManager_ = static_cast<org_kde_plasma_virtual_desktop_management*>(wl_registry_bind(
                registry, name, &org_kde_plasma_virtual_desktop_management_interface, std::min(version, 2u)));
            org_kde_plasma_virtual_desktop_management_add_listener(self->desktopManager_, &desktopManagerListener,
                                                                   self);
        }
    }
    static void withdrawn(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // Losing an output can change which one is primary and where a maximised window lies.
        // Other globals that are withdrawn leave the list as it is.
        if (self->layout_->withdrawn(name)) self->markChanged();
    }
    static constexpr wl_registry_listener registryListener{announced, withdrawn};

    // The window list.
    static void showDesktopChanged(void* data, org_kde_plasma_window_management*, std::uint32_t state) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        self->showingDesktop_ = state == ORG_KDE_PLASMA_WINDOW_MANAGEMENT_SHOW_DESKTOP_ENABLED;
        self->markChanged();
    }
    // Named by number only before the uuids came: this connection asks by uuid.
    static void windowByNumber(void*, org_kde_plasma_window_management*, std::uint32_t) {}
    static void stackingByNumber(void*, org_kde_plasma_window_management*, wl_array*) {}
    static void stackingChanged(void* data, org_kde_plasma_window_management*, const char* uuids) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // Each event carries the full order, so the old one is dropped and not merged.
        self->stacking_.clear();
        const std::string_view text = uuids ? uuids : "";
        std::size_t start = 0;
        while (start < text.size() && self->stacking_.size() < maximumWindows) {
            // A missing separator counts as the end of the text. "a;b;" gives "a" from 0 to 1 and
            // "b" from 2 to 3; then start is 4, the length, and the loop ends. Empty pieces are
            // skipped.
            const std::size_t end = std::min(text.find(';', start), text.size());
            if (end > start) self->stacking_.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        self->markChanged();
    }
    static void windowCame(void* data, org_kde_plasma_window_management* manager, std::uint32_t, const char* uuid) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // A window announced twice must not get a second record, since look-ups by uuid would find
        // only the first. Past the limit, new windows are ignored until one goes.
        if (!uuid || self->windows_.size() >= maximumWindows || self->find(uuid)) return;
        auto window = std::make_unique<PlasmaWindow>();
        window->uuid = uuid;
        // The listener is attached right after the request, before events for the window can be
        // dispatched. No change is marked yet, because the window is not listed until
        // initialState.
        window->handle = org_kde_plasma_window_management_get_window_by_uuid(manager, uuid);
        org_kde_plasma_window_add_listener(window->handle, &windowListener, self);
        self->windows_.push_back(std::move(window));
    }
    // The entries must stand in the order of the protocol's events.
    static constexpr org_kde_plasma_window_management_listener managerListener{
        showDesktopChanged, windowByNumber, stackingByNumber, stackingChanged, windowCame};

    // One window.
    PlasmaWindow* find(org_kde_plasma_window* handle) {
        // The listeners are given the list and not the record, so each handler finds its window by
        // handle, and an event for a dropped one finds null.
        for (auto& window : windows_)
            if (window->handle == handle) return window.get();
        return nullptr;
    }
    static void title(void*, org_kde_plasma_window*, const char*) {}
    static void appID(void* data, org_kde_plasma_window* handle, const char* id) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        if (PlasmaWindow* window = self->find(handle)) window->appID = id ? id : "";
        self->markChanged();
    }
    static void stateChanged(void* data, org_kde_plasma_window* handle, std::uint32_t flags) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // The flags are the complete set of states, so they replace the old ones; a bit that is
        // missing has been cleared.
        if (PlasmaWindow* window = self->find(handle)) window->states = flags;
        self->markChanged();
    }
    static void virtualDesktopNumber(void*, org_kde_plasma_window*, std::int32_t) {}
    static void iconName(void*, org_kde_plasma_window*, const char*) {}
    static void unmapped(void* data, org_kde_plasma_window* handle) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // After this the handle serves only as a value to find the record by. The uuid may stay in
        // `stacking_` until the next stacking event; frontToBack() passes over it.
        org_kde_plasma_window_destroy(handle);
        std::erase_if(self->windows_, [handle](const auto& window) { return window->handle == handle; });
        self->markChanged();
    }
    static void initialState(void* data, org_kde_plasma_window* handle) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // From here on snapshot() lists the window; events that came earlier have already filled
        // its record.
        if (PlasmaWindow* window = self->find(handle)) window->known = true;
        self->markChanged();
    }
    static void parentWindow(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    static void geometry(void* data, org_kde_plasma_window* handle, std::int32_t x, std::int32_t y, std::uint32_t width,
                         std::uint32_t height) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // Stored in layout coordinates as sent. The correction for maximised windows waits for
        // snapshot(), because states and outputs may change after this event.
        if (PlasmaWindow* window = self->find(handle))
            window->geometry = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                                    static_cast<double>(height)};
        self->markChanged();
    }
    static void iconChanged(void*, org_kde_plasma_window*) {}
    static void pidChanged(void* data, org_kde_plasma_window* handle, std::uint32_t pid) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        if (PlasmaWindow* window = self->find(handle)) window->pid = pid;
        self->markChanged();
    }
    static void desktopEntered(void* data, org_kde_plasma_window* handle, const char* id) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // The set absorbs a repeated id, and the limit bounds its size.
        if (PlasmaWindow* window = self->find(handle); window && id && window->desktops.size() < maximumDesktops)
            window->desktops.insert(id);
        self->markChanged();
    }
    static void desktopLeft(void* data, org_kde_plasma_window* handle, const char* id) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // When the last id goes, the empty set means that the window is on all desktops.
        if (PlasmaWindow* window = self->find(handle); window && id) window->desktops.erase(id);
        self->markChanged();
    }
    static void applicationMenu(void*, org_kde_plasma_window*, const char*, const char*) {}
    static void activityEntered(void*, org_kde_plasma_window*, const char*) {}
    static void activityLeft(void*, org_kde_plasma_window*, const char*) {}
    static void resourceName(void*, org_kde_plasma_window*, const char*) {}
    static constexpr org_kde_plasma_window_listener windowListener{
        title,        appID,           stateChanged,    virtualDesktopNumber, iconName,    unmapped,
        initialState, parentWindow,    geometry,        iconChanged,          pidChanged,  desktopEntered,
        desktopLeft,  applicationMenu, activityEntered, activityLeft,         resourceName};

    // The virtual desktops.
    VirtualDesktop* find(org_kde_plasma_virtual_desktop* handle) {
        for (auto& desktop : desktops_)
            if (desktop->handle == handle) return desktop.get();
        return nullptr;
    }
    static void desktopCreated(void* data, org_kde_plasma_virtual_desktop_management* manager, const char* id,
                               std::uint32_t) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // Repeats, missing ids and desktops past the limit are dropped. No change is marked, since
        // a new desktop starts inactive and so hides no window.
        if (!id || self->desktops_.size() >= maximumDesktops) return;
        for (const auto& desktop : self->desktops_)
            if (desktop->id == id) return;
        auto desktop = std::make_unique<VirtualDesktop>();
        desktop->id = id;
        desktop->handle = org_kde_plasma_virtual_desktop_management_get_virtual_desktop(manager, id);
        org_kde_plasma_virtual_desktop_add_listener(desktop->handle, &desktopListener, self);
        self->desktops_.push_back(std::move(desktop));
    }
    static void desktopRemoved(void* data, org_kde_plasma_virtual_desktop_management*, const char* id) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // The handle is destroyed inside the test, which std::erase_if applies once to each
        // element, so a matching desktop is freed just once. A null id removes nothing.
        std::erase_if(self->desktops_, [id](const auto& desktop) {
            if (!id || desktop->id != id) return false;
            org_kde_plasma_virtual_desktop_destroy(desktop->handle);
            return true;
        });
        self->markChanged();
    }
    static void desktopsDone(void*, org_kde_plasma_virtual_desktop_management*) {}
    static void desktopRows(void*, org_kde_plasma_virtual_desktop_management*, std::uint32_t) {}
    static constexpr org_kde_plasma_virtual_desktop_management_listener desktopManagerListener{
        desktopCreated, desktopRemoved, desktopsDone, desktopRows};

    static void desktopID(void*, org_kde_plasma_virtual_desktop*, const char*) {}
    static void desktopName(void*, org_kde_plasma_virtual_desktop*, const char*) {}
    static void activated(void* data, org_kde_plasma_virtual_desktop* handle) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        // Other desktops are not cleared here; each gets its own deactivated event. If that comes
        // first, no desktop is active for a moment and onCurrentDesktop() lets windows count as
        // visible.
        if (VirtualDesktop* desktop = self->find(handle)) desktop->active = true;
        self->markChanged();
    }
    static void deactivated(void* data, org_kde_plasma_virtual_desktop* handle) {
        auto* self = static_cast<PlasmaWindowList*>(data);
        if (VirtualDesktop* desktop = self->find(handle)) desktop->active = false;
        self->markChanged();
    }
    static void desktopDone(void*, org_kde_plasma_virtual_desktop*) {}
    // The record is dropped in desktopRemoved, which the manager's event calls.
    static void desktopGone(void*, org_kde_plasma_virtual_desktop*) {}
    static constexpr org_kde_plasma_virtual_desktop_listener desktopListener{desktopID,   desktopName, activated,
                                                                             deactivated, desktopDone, desktopGone};

    std::set<std::string> ownAppIDs_;
    org_kde_plasma_window_management* manager_ = nullptr;
    org_kde_plasma_virtual_desktop_management* desktopManager_ = nullptr;
    std::vector<std::unique_ptr<VirtualDesktop>> desktops_;
    std::unique_ptr<OutputLayout> layout_ = std::make_unique<OutputLayout>();
    std::vector<std::unique_ptr<PlasmaWindow>> windows_;
    // Bottom to top.
    std::vector<std::string> stacking_;
    bool showingDesktop_ = false;
};

}  // namespace

// With an empty set, only windows of this very process count as ours.
std::unique_ptr<WindowList> makePlasmaWindowList(std::set<std::string> ownAppIDs) {
    return std::make_unique<PlasmaWindowList>(std::move(ownAppIDs));
}

}  // namespace vorlith::platform
