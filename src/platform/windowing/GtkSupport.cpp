/*
 * Starts GTK once for the process, then answers questions about its default display: whether it is
 * Wayland, its connection, and where the primary monitor lies. These answers are looked up afresh
 * at each call.
 */
#include "platform/windowing/GtkSupport.h"

#include "platform/windowing/GtkScreenSpace.h"

#include <gtkmm.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vorlith::platform {

bool ensureGtk(GtkBackend backend) {
    // A failed start is kept too: later calls return false without trying again.
    static const bool ready = [backend] {
        // Must come before gtk_init_check, which opens the display; naming one backend rules out
        // falling back to another.
        gdk_set_allowed_backends(backend == GtkBackend::wayland ? "wayland" : "x11");
        if (!gtk_init_check(nullptr, nullptr)) return false;
        Gtk::Main::init_gtkmm_internals();
        return true;
    }();
    return ready;
}

bool gtkOnWayland() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

wl_display* gtkWaylandConnection() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    // GDK owns the connection, so callers must not disconnect it.
    return display && GDK_IS_WAYLAND_DISPLAY(display) ? gdk_wayland_display_get_wl_display(display) : nullptr;
#else
    return nullptr;
#endif
}

ScreenSpace gtkScreenSpace() {
    GdkDisplay* display = gdk_display_get_default();
    // On Wayland GDK names no primary monitor: the first plays it, as for our monitor source.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    // Stays 0 × 0 at the origin when there is no display or monitor.
    GdkRectangle geometry{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &geometry);
    // GTK's coordinates are already points, so no further scale applies.
    return ScreenSpace(PixelRect{geometry.x, geometry.y, geometry.width, geometry.height}, 1);
}

}  // namespace vorlith::platform
