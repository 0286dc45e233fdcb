#include "platform/wayland/WindowListConnection.h"

#include "platform/wayland/WaylandEvents.h"

#include <glib-unix.h>
#include <wayland-client.h>

namespace vorlith::platform {

WindowListConnection::~WindowListConnection() {
    if (source_) g_source_remove(source_);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
}

void WindowListConnection::connect(const wl_registry_listener& listener, void* data) {
    display = wl_display_connect(nullptr);
    if (!display) return;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, data);
    // The globals; then the outputs' places and the managers' windows; then each window's
    // first states.
    for (int round = 0; round < 3; ++round) wl_display_roundtrip(display);
    source_ = g_unix_fd_add(wl_display_get_fd(display), G_IO_IN, &WindowListConnection::readable, this);
}

bool WindowListConnection::catchUp() { return display && wl_display_roundtrip(display) >= 0; }

gboolean WindowListConnection::readable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WindowListConnection*>(data);
    if ((condition & (G_IO_ERR | G_IO_HUP)) || !dispatchWithoutWaiting(self->display)) {
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (!self->changedSinceReport) return G_SOURCE_CONTINUE;
    self->changedSinceReport = false;
    // The handler may replace itself.
    auto changed = self->changed_;
    if (changed) changed();
    return G_SOURCE_CONTINUE;
}

}  // namespace vorlith::platform
