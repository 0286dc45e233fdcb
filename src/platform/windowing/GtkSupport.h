#pragma once

struct wl_display;

namespace vorlith::platform {

// The display server GDK talks to.
enum class GtkBackend { x11, wayland };

// Initialises GTK on first use, on `backend`; false when no display can be opened there. The
// first call decides: later ones report its result whatever they ask for. Main thread only.
[[nodiscard]] bool ensureGtk(GtkBackend backend = GtkBackend::x11);

// Whether GTK runs on a Wayland compositor (then desktop windows are layer surfaces);
// false before GTK is initialised.
bool gtkOnWayland();

// GDK's connection to the Wayland compositor; null before GTK is initialised or off Wayland.
// KWin checks each new connection of a program it gives restricted interfaces to (it reads and
// digests the whole executable, some seconds on a busy machine, while every client waits), so
// what can share this one does.
wl_display* gtkWaylandConnection();

}  // namespace vorlith::platform
