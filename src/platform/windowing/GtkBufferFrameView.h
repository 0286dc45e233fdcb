#pragma once

// For the GTK sources of the platform layers: the Wayland form of a view another process
// draws frames for.
#include "platform/windowing/ForeignFrameView.h"

#include <gtk/gtk.h>

#include <memory>

namespace vorlith::platform {

// For `display`, a Wayland display whose compositor offers subsurfaces and shared memory;
// none elsewhere.
std::shared_ptr<ForeignFrameView> makeWaylandForeignFrameView(GdkDisplay* display);

}  // namespace vorlith::platform
