#include "platform/wayland/WindowListConnection.h"

#include "platform/wayland/WaylandEvents.h"
#include "platform/windowing/GtkSupport.h"

#include <glib-unix.h>
#include <wayland-client.h>

#include <cerrno>

namespace vorlith::platform {

WindowListConnection::~WindowListConnection() {
    if (reportSource_) g_source_remove(reportSource_);
    if (source_) g_source_remove(source_);
    if (round_) wl_callback_destroy(round_);
    if (registry) wl_registry_destroy(registry);
    if (display && owned_) wl_display_disconnect(display);
}

void WindowListConnection::connect(const wl_registry_listener& listener, void* data) {
    // GDK's connection where GTK runs on Wayland: KWin checks each new connection of a program
    // it gives its window list to (it digests the whole executable), and holds every client
    // meanwhile, the start's own requests among them.
    wl_display* shared = gtkWaylandConnection();
    display = shared ? shared : wl_display_connect(nullptr);
    owned_ = !shared;
    if (!display) return;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, data);
    // No round trip: waiting here would hold the whole start-up for as long as the compositor
    // takes to answer, and KWin has taken over a minute. Each round is asked for when the
    // last one's answer is read, as the main loop runs.
    askNextRound();
    // A full socket (EAGAIN) takes the rest at the main loop's first read.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return;
    if (owned_) source_ = g_unix_fd_add(wl_display_get_fd(display), G_IO_IN, &WindowListConnection::readable, this);
}

void WindowListConnection::markChanged() {
    changedSinceReport_ = true;
    if (!owned_ && !reportSource_) reportSource_ = g_idle_add(&WindowListConnection::reportLater, this);
}

void WindowListConnection::askNextRound() {
    static constexpr wl_callback_listener roundListener{&WindowListConnection::roundDone};
    round_ = wl_display_sync(display);
    wl_callback_add_listener(round_, &roundListener, this);
}

void WindowListConnection::roundDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<WindowListConnection*>(data);
    wl_callback_destroy(callback);
    self->round_ = nullptr;
    if (++self->roundsDone_ < roundsUntilKnown) {
        self->askNextRound();
        // Asked from a listener on GDK's connection, which flushes only when it next reads.
        if (!self->owned_) wl_display_flush(self->display);
        return;
    }
    self->markChanged();
}

bool WindowListConnection::catchUp() {
    if (!display) return false;
    if (owned_) {
        if (!source_ || !dispatchWithoutWaiting(display)) return false;
    } else if (wl_display_get_error(display) != 0) {
        // GDK reads its connection as the main loop runs: what it read is in the list already.
        return false;
    }
    return roundsDone_ >= roundsUntilKnown;
}

gboolean WindowListConnection::readable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WindowListConnection*>(data);
    if ((condition & (G_IO_ERR | G_IO_HUP)) || !dispatchWithoutWaiting(self->display)) {
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    self->report();
    return G_SOURCE_CONTINUE;
}

gboolean WindowListConnection::reportLater(gpointer data) {
    auto* self = static_cast<WindowListConnection*>(data);
    self->reportSource_ = 0;
    self->report();
    return G_SOURCE_REMOVE;
}

void WindowListConnection::report() {
    if (!changedSinceReport_) return;
    changedSinceReport_ = false;
    // Nothing is reported before the list is known: until then it lists nothing.
    if (roundsDone_ < roundsUntilKnown) return;
    // The handler may replace itself.
    auto changed = changed_;
    if (changed) changed();
}

}  // namespace vorlith::platform
