#pragma once

#include "platform/x11/WindowList.h"

#include <memory>
#include <set>
#include <string>

namespace vorlith::platform {

// The windows of every client, native Wayland and Xwayland alike, from KWin's window list
// (org_kde_plasma_window_management, version 13 or later) on a connection of our own
// (WAYLAND_DISPLAY), followed through GLib's default main context: each window's place in the
// compositor's layout, its states, owner process and application id, front to back as KWin
// stacks them; those of other virtual desktops than the current one, as minimised ones, are
// not on screen. KWin does not say what its panels leave of an output: a maximised window is
// listed over its output but a two-point margin, as the wlroots list does. KWin shows the list only to the programs it
// trusts: ones whose menu entry names the list among its `X-KDE-Wayland-Interfaces`. The windows of this process, or
// whose application id is one of `ownAppIDs`, are listed as this process's. Nothing is listed where the compositor
// offers no such list, nor until KWin has given the first states of its windows: making and reading the list never
// wait for KWin. Main thread only.
std::unique_ptr<WindowList> makePlasmaWindowList(std::set<std::string> ownAppIDs);

}  // namespace vorlith::platform
