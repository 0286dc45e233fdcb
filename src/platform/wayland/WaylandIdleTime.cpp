/*
 * Turns a compositor's idle and resume events into a count of seconds since the last input. The
 * constructor borrows GDK's display or opens one and listens to its registry; once both a seat and
 * an idle notifier have been announced, the registry listener asks for a notification. That
 * notification's listeners set or clear one time point, from which the seconds are computed. An
 * owned display is dispatched by a GLib source on its file descriptor, a shared one by its owner.
 */
#include "platform/wayland/WaylandIdleTime.h"

#include "platform/wayland/WaylandEvents.h"
#include "platform/windowing/GtkSupport.h"

#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include "ext-idle-notify-v1-client.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vorlith::platform {

struct WaylandIdleTime::Connection {
    std::chrono::milliseconds threshold;
    wl_display* display = nullptr;
    // Its own connection, read here; else GDK's, whose dispatching calls the listeners.
    bool owned = false;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* notifier = nullptr;
    ext_idle_notification_v1* notification = nullptr;
    guint source = 0;
    // When the compositor said the seat went idle; none while the person is active.
    std::optional<std::chrono::steady_clock::time_point> idledAt;

    // The source goes first, so that `readable` cannot run on a freed object. The proxies, whose
    // listeners hold this address, go before the display is disconnected; a borrowed display stays
    // open.
    ~Connection() {
        if (source) g_source_remove(source);
        if (notification) ext_idle_notification_v1_destroy(notification);
        if (notifier) ext_idle_notifier_v1_destroy(notifier);
        if (seat) {
            if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
                wl_seat_release(seat);
            else
                wl_seat_destroy(seat);
        }
        if (registry) wl_registry_destroy(registry);
        if (display && owned) wl_display_disconnect(display);
    }

    static void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        const std::string_view offered(interface);
        // The first seat wins. Binding above the offered version is a protocol error, hence the
        // minimum: an offer of 9 binds 5, an offer of 3 binds 3.
        if (offered == wl_seat_interface.name && !self->seat)
            self->seat = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
        else if (offered == ext_idle_notifier_v1_interface.name && !self->notifier)
            self->notifier = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
        // Seat and notifier may be announced in either order, so this is tried after each global
        // and passes once.
        if (!self->seat || !self->notifier || self->notification) return;
        self->notification = ext_idle_notifier_v1_get_idle_notification(
            self->notifier, static_cast<std::uint32_t>(self->threshold.count()), self->seat);
        ext_idle_notification_v1_add_listener(self->notification, &notificationListener, self);
        // Requests wait in the client's buffer until a flush, and this one is made inside a
        // listener.
        wl_display_flush(self->display);
    }
    static void withdrawn(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{announced, withdrawn};

    static void idled(void* data, ext_idle_notification_v1*) {
        static_cast<Connection*>(data)->idledAt = std::chrono::steady_clock::now();
    }
    static void resumed(void* data, ext_idle_notification_v1*) { static_cast<Connection*>(data)->idledAt.reset(); }
    static constexpr ext_idle_notification_v1_listener notificationListener{idled, resumed};

    static gboolean readable(gint, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first, or the
        // destructor would remove it again. With it cleared, an owned connection reads as
        // unavailable.
        if ((condition & (G_IO_ERR | G_IO_HUP)) || !dispatchWithoutWaiting(self->display)) {
            self->source = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
};

WaylandIdleTime::WaylandIdleTime(std::chrono::milliseconds threshold) : connection_(std::make_unique<Connection>()) {
    Connection& connection = *connection_;
    connection.threshold = threshold;
    // GDK's connection where GTK runs on Wayland: a new one would make KWin check the program
    // again, and hold every client for it.
    wl_display* shared = gtkWaylandConnection();
    connection.display = shared ? shared : wl_display_connect(nullptr);
    connection.owned = !shared;
    if (!connection.display) return;
    connection.registry = wl_display_get_registry(connection.display);
    wl_registry_add_listener(connection.registry, &Connection::registryListener, &connection);
    // No round trip: the notification is asked for once the compositor's announcements are
    // read, as the main loop runs; until then no time since input is known.
    if (wl_display_flush(connection.display) < 0 && errno != EAGAIN) return;
    if (connection.owned)
        connection.source =
            g_unix_fd_add(wl_display_get_fd(connection.display), G_IO_IN, &Connection::readable, &connection);
}

WaylandIdleTime::~WaylandIdleTime() = default;

bool WaylandIdleTime::isAvailable() const {
    // A shared connection never has a source here, so the notification alone decides.
    return connection_->notification && (connection_->source || !connection_->owned);
}

std::optional<double> WaylandIdleTime::secondsSinceInput() const {
    if (!isAvailable()) return std::nullopt;
    if (!connection_->idledAt) return 0.0;
    // The idle event comes a threshold after the last input, so that is added back: with 5 s, 2 s
    // after the event reads 7.
    const auto idle = std::chrono::steady_clock::now() - *connection_->idledAt + connection_->threshold;
    return std::chrono::duration<double>(idle).count();
}

}  // namespace vorlith::platform
