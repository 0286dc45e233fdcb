/*
 * Keeps a live table of the compositor's toplevel windows and turns it into a listing on request.
 * The constructor hands the registry listener to the base connection; a global announced there
 * goes to the output layout first, and otherwise may be the window-list manager, whose events add
 * one record per window handle. Later events on a handle fill in its record and mark the list
 * changed once a snapshot could differ. snapshot() catches up with the connection and then reads
 * the records. The callbacks get the list object as their data and find the record by its handle.
 */
#include "platform/wayland/WaylandWindowList.h"

#include "platform/wayland/OutputLayout.h"
#include "platform/wayland/WindowListConnection.h"
#include "platform/x11/WindowStack.h"

#include <unistd.h>
#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <algorithm>
#include <optional>

namespace vorlith::platform {
namespace {

// The smallest rectangle that holds both, any gap between them included: x from 0 to 1920 joined
// with 1920 to 3840 gives a width of 3840.
Rect united(const Rect& a, const Rect& b) {
    const double left = std::min(a.minX(), b.minX()), top = std::min(a.minY(), b.minY());
    const double right = std::max(a.maxX(), b.maxX()), bottom = std::max(a.maxY(), b.maxY());
    return Rect{left, top, right - left, bottom - top};
}

// One window as the compositor last described it. The pending fields gather events until done()
// copies them over, so a snapshot does not show half an update; `outputs` has no pending copy and
// changes at once.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appID, pendingAppID;
    std::set<wl_output*> outputs;
    bool fullscreen = false, maximized = false, minimized = false, activated = false;
    bool pendingFullscreen = false, pendingMaximized = false, pendingMinimized = false, pendingActivated = false;
};

class WaylandWindowList final : public WindowListConnection {
public:
    explicit WaylandWindowList(std::set<std::string> ownAppIDs) : ownAppIDs_(std::move(ownAppIDs)) {
        // connect() dispatches nothing itself, so no listener runs before the constructor has
        // returned.
        connect(registryListener, this);
    }
    // The handles go first, then the manager and the layout, all before the base destructor
    // destroys the registry and disconnects a display of its own.
    ~WaylandWindowList() override {
        for (auto& toplevel : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        layout_.reset();
    }

    WindowListing snapshot() override {
        WindowListing listing;
        if (!manager_ || !catchUp()) return listing;
        // The active window first: it is in front.
        std::vector<const Toplevel*> ordered;
        for (const auto& toplevel : toplevels_) ordered.push_back(toplevel.get());
        // The stable form keeps the others in the order announced: A, B (active), C becomes B, A,
        // C.
        std::stable_partition(ordered.begin(), ordered.end(), [](const Toplevel* t) { return t->activated; });
        for (const Toplevel* toplevel : ordered) {
            ListedWindow window;
            const bool own = ownAppIDs_.contains(toplevel->appID);
            window.pid = own ? static_cast<std::int32_t>(::getpid()) : 0;
            window.ownerRunning = true;
            window.ownerName = toplevel->appID;
            window.level = WindowLevel::normal;
            window.isOnScreen = !toplevel->minimized;
            // Stays empty for a window neither full-screen nor maximised, and when none of its
            // outputs has a place yet; its bounds are then all zero.
            std::optional<Rect> covered;
            if (toplevel->fullscreen || toplevel->maximized)
                for (wl_output* output : toplevel->outputs)
                    if (const auto place = layout_->place(output)) {
                        const Rect rect = layout_->fromPrimary(*place);
                        covered = covered ? united(*covered, rect) : rect;
                    }
            // Applied after the union, so the margin runs round the joined area and not round each
            // output. A window flagged both full-screen and maximised keeps the whole area.
            if (covered && !toplevel->fullscreen) covered = maximizedOn(*covered);
            window.bounds = covered.value_or(Rect{0, 0, 0, 0});
            listing.windows.push_back(std::move(window));
        }
        return listing;
    }

private:
    // Registry.
    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<WaylandWindowList*>(data);
        const std::string_view offered(interface);
        // A global the layout takes is done with here; the rest are compared with the manager's
        // name.
        if (self->layout_->announced(registry, name, offered, version)) return;
        if (offered == zwlr_foreign_toplevel_manager_v1_interface.name && !self->manager_) {
            // Asking for more than is offered is a protocol error, and 3 is the version that
            // brought the `parent` event, the last one the listener handles: an offer of 2 binds
            // 2, an offer of 5 binds 3.
            self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &managerListener, self);
        }
    }
    static void withdrawn(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<WaylandWindowList*>(data);
        // Null when the name belonged to something other than an output. The pointer has to leave
        // every window's set, or snapshot() would go on asking the layout about it.
        wl_output* gone = self->layout_->withdrawn(name);
        if (!gone) return;
        for (auto& toplevel : self->toplevels_) toplevel->outputs.erase(gone);
        self->markChanged();
    }

    // The window list.
    static void toplevelAnnounced(void* data, zwlr_foreign_toplevel_manager_v1*,
                                  zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandWindowList*>(data);
        auto toplevel = std::make_unique<Toplevel>();
        toplevel->handle = handle;
        // Attached at once, before the handle's first events are dispatched. The list is not
        // marked changed yet: the record is still blank, and its first done() does that.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, self);
        self->toplevels_.push_back(std::move(toplevel));
    }
    static void managerFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<WaylandWindowList*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        // From here on snapshot() lists nothing, and the destructor does not destroy the manager a
        // second time.
        self->manager_ = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{toplevelAnnounced, managerFinished};

    Toplevel* find(zwlr_foreign_toplevel_handle_v1* handle) {
        for (auto& toplevel : toplevels_)
            if (toplevel->handle == handle) return toplevel.get();
        return nullptr;
    }
    // libwayland aborts on an event whose listener entry is null, so events of no interest still
    // get an empty function.
    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appID(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* id) {
        if (Toplevel* toplevel = static_cast<WaylandWindowList*>(data)->find(handle))
            toplevel->pendingAppID = id ? id : "";
    }
    static void outputEnter(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
        auto* self = static_cast<WaylandWindowList*>(data);
        if (Toplevel* toplevel = self->find(handle)) toplevel->outputs.insert(output);
        self->markChanged();
    }
    static void outputLeave(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
        auto* self = static_cast<WaylandWindowList*>(data);
        if (Toplevel* toplevel = self->find(handle)) toplevel->outputs.erase(output);
        self->markChanged();
    }
    static void state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        Toplevel* toplevel = static_cast<WaylandWindowList*>(data)->find(handle);
        if (!toplevel) return;
        // Each event carries the complete set of states, so the old flags are cleared first: after
        // "maximised, activated", an event with "activated" alone ends the maximising.
        toplevel->pendingFullscreen = toplevel->pendingMaximized = toplevel->pendingMinimized =
            toplevel->pendingActivated = false;
        const auto* entries = static_cast<const std::uint32_t*>(states->data);
        // The array's size is in bytes: 8 bytes are two states.
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            switch (entries[i]) {
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN: toplevel->pendingFullscreen = true; break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED: toplevel->pendingMaximized = true; break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED: toplevel->pendingMinimized = true; break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED: toplevel->pendingActivated = true; break;
                default: break;
            }
        }
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandWindowList*>(data);
        Toplevel* toplevel = self->find(handle);
        if (!toplevel) return;
        // The pending values stay as they are after the copy, so a done() that follows a mere
        // title change applies the same ones again.
        toplevel->appID = toplevel->pendingAppID;
        toplevel->fullscreen = toplevel->pendingFullscreen;
        toplevel->maximized = toplevel->pendingMaximized;
        toplevel->minimized = toplevel->pendingMinimized;
        toplevel->activated = toplevel->pendingActivated;
        self->markChanged();
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandWindowList*>(data);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        // The destroyed handle is compared here as a plain pointer value and not used as an
        // object.
        std::erase_if(self->toplevels_, [handle](const auto& toplevel) { return toplevel->handle == handle; });
        self->markChanged();
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    // The entries stand in the protocol's event order. libwayland keeps the table's address, not a
    // copy, hence static storage.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener toplevelListener{title, appID, outputEnter, outputLeave,
                                                                               state, done,  closed,      parent};

    static constexpr wl_registry_listener registryListener{announced, withdrawn};

    std::set<std::string> ownAppIDs_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    // Made before the constructor's body runs, so it is there for the first global announced.
    std::unique_ptr<OutputLayout> layout_ = std::make_unique<OutputLayout>();
    std::vector<std::unique_ptr<Toplevel>> toplevels_;
};

}  // namespace

std::unique_ptr<WindowList> makeWaylandWindowList(std::set<std::string> ownAppIDs) {
    return std::make_unique<WaylandWindowList>(std::move(ownAppIDs));
}

}  // namespace vorlith::platform
