#pragma once

#include "platform/x11/WindowList.h"

#include <memory>
#include <set>
#include <string>

namespace vorlith::platform {

// The toplevel windows of every client, native Wayland and Xwayland alike, from a wlroots
// compositor's window list (wlr-foreign-toplevel-management) on a connection of our own
// (WAYLAND_DISPLAY), followed through GLib's default main context. The protocol gives no
// geometry nor process: a full-screen window is listed over the whole of the outputs it is on;
// a maximised one over all of them but a two-point margin, so that it fills the area the
// panels leave without covering its output; others, and minimised ones, cover nothing. The
// windows whose application id is one of `ownAppIDs` are listed as this process's. Nothing
// is listed where the compositor offers no such list, nor until it has given the first states
// of its windows: making and reading the list never wait for the compositor. Main thread only.
std::unique_ptr<WindowList> makeWaylandWindowList(std::set<std::string> ownAppIDs);

}  // namespace vorlith::platform
