#pragma once

#include <cstdint>

namespace vorlith::platform {

// Our windows at the desktop's level are typed DESKTOP and kept BELOW, which a window
// manager honours; a bare X server (no window manager: an Xvfb, a kiosk session) stacks
// each new top-level window above the others and ignores both, so a wallpaper mapped after
// the library window would cover it. While no window manager runs, the windows kept here
// are lowered below every other top-level window when they are kept and whenever another
// top-level window is mapped or restacked; with a window manager nothing is done. Of the
// windows kept, lower ranks lie lower. With or without a window manager, another program's
// opaque window of the desktop's type (a desktop drawing its picture and icons over the
// root) that lies above one of the windows kept is sent below them.
// Reads the root window's changes on a connection of its own, through GLib's default main
// context. Main thread only; nothing happens when the X display cannot be opened.
void keepAtBottom(std::uint64_t window, int rank);
void stopKeepingAtBottom(std::uint64_t window);

}  // namespace vorlith::platform
