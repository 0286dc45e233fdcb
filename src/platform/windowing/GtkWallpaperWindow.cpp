#include "platform/windowing/GtkWallpaperWindow.h"

#include "platform/windowing/GtkScreenSpace.h"

#include <gtkmm.h>
// After gtkmm: Xlib defines macros that clash with its names.
#include <gdk/gdkx.h>

#include <algorithm>

namespace vorlith::platform {

void keepAtWallpaperLevel(Gtk::Window& window, Gdk::WindowTypeHint hint) {
    window.set_app_paintable(true);
    window.set_decorated(false);
    window.set_type_hint(hint);
    window.stick();
    window.set_keep_below(true);
    window.set_skip_taskbar_hint(true);
    window.set_skip_pager_hint(true);
    window.set_accept_focus(false);
    window.set_focus_on_map(false);
}

void placeWindow(Gtk::Window& window, const ScreenRect& frame) {
    PixelRect pixels = gtkScreenSpace().toPixels(frame);
    // The default size too, so a window not shown yet opens at the frame's size.
    window.set_default_size(std::max(pixels.width, 1), std::max(pixels.height, 1));
    window.resize(std::max(pixels.width, 1), std::max(pixels.height, 1));
    window.move(pixels.x, pixels.y);
}

std::uint64_t x11WindowID(const Gtk::Window& window) {
    auto gdkWindow = window.get_window();
    if (!gdkWindow || !GDK_IS_X11_WINDOW(const_cast<GdkWindow*>(gdkWindow->gobj()))) return 0;
    return gdk_x11_window_get_xid(const_cast<GdkWindow*>(gdkWindow->gobj()));
}

}  // namespace vorlith::platform
