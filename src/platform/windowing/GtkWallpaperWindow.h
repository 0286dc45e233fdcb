#pragma once

// For the GTK sources of this folder only: they include gtkmm themselves.
#include "platform/windowing/ScreenSpace.h"

#include <gtkmm/window.h>

#include <cstdint>

namespace vorlith::platform {

// Sets what every window at the wallpaper's level shares: undecorated, painted by us, on
// every workspace, kept below, out of the taskbar and pager, never focused.
void keepAtWallpaperLevel(Gtk::Window& window, Gdk::WindowTypeHint hint);

// Moves and sizes `window` to `frame` (at least one pixel a side).
void placeWindow(Gtk::Window& window, const ScreenRect& frame);

// The X11 id of a realized window; 0 before it is realized and for a Wayland surface.
std::uint64_t x11WindowID(const Gtk::Window& window);

}  // namespace vorlith::platform
