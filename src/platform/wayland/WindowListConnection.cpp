#include "platform/wayland/WindowListConnection.h"

#include "platform/wayland/WaylandEvents.h"

#include <glib-unix.h>
#include <wayland-client.h>

#include <cerrno>

namespace vorlith::platform {

WindowListConnection::~WindowListConnection() {
    if (source_) g_source_remove(source_);
    if (round_) wl_callback_destroy(round_);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
}

void WindowListConnection::connect(const wl_registry_listener& listener, void* data) {
    display = wl_display_connect(nullptr);
    if (!display) return;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, data);
    // No round trip: waiting here would hold the whole start-up for as long as the compositor
    // takes to answer, and KWin has taken over a minute. Each round is asked for when the
    // last one's answer is read, as the main loop runs.
    askNextRound();
    // A full socket (EAGAIN) takes the rest at the main loop's first read.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return;
    source_ = g_unix_fd_add(wl_display_get_fd(display), G_IO_IN, &WindowListConnection::readable, this);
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
        return;
    }
    self->changedSinceReport = true;
}

bool WindowListConnection::catchUp() {
    if (!display || !source_ || !dispatchWithoutWaiting(display)) return false;
    return roundsDone_ >= roundsUntilKnown;
}

gboolean WindowListConnection::readable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WindowListConnection*>(data);
    if ((condition & (G_IO_ERR | G_IO_HUP)) || !dispatchWithoutWaiting(self->display)) {
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (!self->changedSinceReport) return G_SOURCE_CONTINUE;
    self->changedSinceReport = false;
    // Nothing is reported before the list is known: until then it lists nothing.
    if (self->roundsDone_ < roundsUntilKnown) return G_SOURCE_CONTINUE;
    // The handler may replace itself.
    auto changed = self->changed_;
    if (changed) changed();
    return G_SOURCE_CONTINUE;
}

}  // namespace vorlith::platform
