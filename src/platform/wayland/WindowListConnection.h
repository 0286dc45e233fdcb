#pragma once

#include "platform/x11/WindowList.h"

#include <glib.h>

#include <functional>

struct wl_display;
struct wl_registry;
struct wl_registry_listener;

namespace vorlith::platform {

// What a window list read from the compositor (WAYLAND_DISPLAY) shares, whichever protocol it
// speaks: a connection of its own, read through GLib's default main context, whose listeners
// set `changedSinceReport`; after each read that changed something the change handler is told
// once. Main thread only.
class WindowListConnection : public WindowList {
public:
    ~WindowListConnection() override;
    WindowListConnection(const WindowListConnection&) = delete;
    WindowListConnection& operator=(const WindowListConnection&) = delete;

    void setChangeHandler(std::function<void()> changed) override { changed_ = std::move(changed); }

protected:
    WindowListConnection() = default;

    // Connects, hands the globals to `listener` with `data`, and reads until the first states
    // of what it bound have come; then reads as the main loop runs. Without a compositor
    // `display` stays null.
    void connect(const wl_registry_listener& listener, void* data);
    // Reads whatever the compositor said since the main loop last read; false when the
    // connection is lost or was never made.
    bool catchUp();

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    bool changedSinceReport = false;

private:
    static gboolean readable(gint fd, GIOCondition condition, gpointer data);

    std::function<void()> changed_;
    guint source_ = 0;
};

}  // namespace vorlith::platform
