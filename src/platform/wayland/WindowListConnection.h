#pragma once

#include "platform/x11/WindowList.h"

#include <glib.h>

#include <functional>

struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_registry_listener;

namespace vorlith::platform {

// What a window list read from the compositor shares, whichever protocol it speaks: GDK's
// connection where GTK runs on Wayland (its reading calls the listeners), else a connection of
// its own to WAYLAND_DISPLAY read through GLib's default main context; never waited on. The
// listeners call `markChanged`; after each read that changed something the change handler is
// told once. Main thread only.
class WindowListConnection : public WindowList {
public:
    ~WindowListConnection() override;
    WindowListConnection(const WindowListConnection&) = delete;
    WindowListConnection& operator=(const WindowListConnection&) = delete;

    void setChangeHandler(std::function<void()> changed) override { changed_ = std::move(changed); }

protected:
    WindowListConnection() = default;

    // Connects, hands the globals to `listener` with `data` as the main loop reads them, and
    // returns at once: the list is known once the first states of what the listeners bound
    // have come, and the change handler is told then. A compositor slow to answer, or one
    // that never does, holds nothing but the list. Without a compositor `display` stays null.
    void connect(const wl_registry_listener& listener, void* data);
    // Reads whatever the compositor said since the main loop last read, without waiting for
    // it; false while the list is not known yet, and when the connection is lost or was never
    // made.
    bool catchUp();

    // What the compositor said changed the list.
    void markChanged();

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;

private:
    static gboolean readable(gint fd, GIOCondition condition, gpointer data);
    static gboolean reportLater(gpointer data);
    void report();
    void askNextRound();
    static void roundDone(void* data, wl_callback* callback, std::uint32_t);

    std::function<void()> changed_;
    // Whether `display` is a connection of its own, read through `source_`; GDK's is not.
    bool owned_ = true;
    guint source_ = 0;
    // On GDK's connection: the report that follows the listeners, once GDK's reading is done.
    guint reportSource_ = 0;
    bool changedSinceReport_ = false;
    // The compositor's answers come in rounds: the globals; then what binding them brought
    // (the outputs' places, the windows); then each window's first states.
    static constexpr int roundsUntilKnown = 3;
    int roundsDone_ = 0;
    wl_callback* round_ = nullptr;
};

}  // namespace vorlith::platform
