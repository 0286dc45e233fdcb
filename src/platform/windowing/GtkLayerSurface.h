#pragma once

// For the GTK sources of this folder only: desktop windows as layer-shell surfaces on a
// Wayland compositor (gtk-layer-shell).
#include "platform/windowing/ScreenSpace.h"

#include <gtkmm/window.h>

namespace vorlith::platform {

enum class DesktopLayer {
    // Below everything, the desktop's icons included: the wallpaper.
    background,
    // Above the wallpaper, below ordinary windows: press catchers.
    bottom,
};

// Makes `window`, not yet realized, a layer surface on `layer` that never takes the keyboard
// and neither claims nor respects an exclusive zone (it covers panels' areas too), named
// `role` for the compositor. A background surface is anchored to every edge, so the
// compositor sizes it to its whole output.
void makeLayerSurface(Gtk::Window& window, DesktopLayer layer, const char* role);

// Puts a layer surface on the monitor that holds `frame` (the one under its centre, else the
// first) and, unless it fills its output, at `frame` on it. Gives the frame in GTK's
// coordinates, the origin of its event coordinates.
PixelRect placeLayerSurface(Gtk::Window& window, const ScreenRect& frame, DesktopLayer layer);

}  // namespace vorlith::platform
