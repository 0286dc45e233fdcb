#pragma once

#include "platform/x11/MonitorSource.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/WindowList.h"
#include "platform/x11/WindowStack.h"

#include <memory>

namespace vorlith::platform {

// The sources of monitors, pointer and window stacking for the display server GTK was
// started on (see `ensureGtk`): the Wayland compositor's where GTK runs on Wayland, else the
// X server's.
std::unique_ptr<MonitorSource> makeSessionMonitorSource();

// On Wayland only the pointer over our own desktop windows can be seen (`DesktopPointer`).
std::unique_ptr<PointerSource> makeSessionPointerSource();

// On Wayland the pointer's own place tells: over our desktop window it is on the desktop,
// else over some window.
std::unique_ptr<WindowStack> makeSessionWindowStack();

}  // namespace vorlith::platform
