#pragma once

#include "platform/wayland/CompositorOffer.h"
#include "platform/x11/MonitorSource.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/WindowList.h"
#include "platform/x11/WindowStack.h"

#include <memory>
#include <string>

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

// The windows of every application where the compositor lists them (wlroots' window list, or
// KWin's where it lets us read it); else the X server's, which on a Wayland session holds only
// Xwayland's windows.
std::unique_ptr<WindowList> makeSessionWindowList();

// Whether this is a Wayland session, as the process chose its windowing path at start (GTK on
// Wayland, or on X11 through Xwayland); without a choice, whether GTK runs on Wayland.
bool onWaylandSession();

// What the session's window list sees: where it is X11 windows only, pause rules about
// full-screen and maximised windows miss the native Wayland ones.
WindowListReach sessionWindowListReach();
// Where `makeSessionWindowList` reads the windows from, and what it misses, for the log.
std::string sessionWindowListDescription();

}  // namespace vorlith::platform
