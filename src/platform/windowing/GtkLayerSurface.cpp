/*
 * Desktop windows become layer-shell surfaces in two steps: makeLayerSurface sets the layer and
 * anchors, then placeLayerSurface picks the monitor and the position. The anchors from the first
 * step decide how the second works: with only top and left anchored, margins act as coordinates
 * within the monitor. Both calls therefore need the same layer value for a given window.
 */
#include "platform/windowing/GtkLayerSurface.h"

#include "platform/windowing/GtkScreenSpace.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtkmm.h>

#include <algorithm>

namespace vorlith::platform {
namespace {

GdkMonitor* monitorHolding(const PixelRect& rect) {
    GdkDisplay* display = gdk_display_get_default();
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    // The centre decides, so a frame straddling two monitors gets one of them: x 1900 and width
    // 100 give 1950, which falls on a monitor starting at 1920. The half-open ranges below keep a
    // shared edge from matching both neighbours.
    const int centreX = rect.x + rect.width / 2;
    const int centreY = rect.y + rect.height / 2;
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        if (centreX >= geometry.x && centreX < geometry.x + geometry.width && centreY >= geometry.y &&
            centreY < geometry.y + geometry.height)
            return monitor;
    }
    return count > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

}  // namespace

void makeLayerSurface(Gtk::Window& window, DesktopLayer layer, const char* role) {
    GtkWindow* native = window.gobj();
    gtk_layer_init_for_window(native);
    gtk_layer_set_namespace(native, role);
    gtk_layer_set_layer(
        native, layer == DesktopLayer::background ? GTK_LAYER_SHELL_LAYER_BACKGROUND : GTK_LAYER_SHELL_LAYER_BOTTOM);
    gtk_layer_set_keyboard_mode(native, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(native, -1);
    const bool fills = layer == DesktopLayer::background;
    gtk_layer_set_anchor(native, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(native, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(native, GTK_LAYER_SHELL_EDGE_BOTTOM, fills);
    gtk_layer_set_anchor(native, GTK_LAYER_SHELL_EDGE_RIGHT, fills);
}

PixelRect placeLayerSurface(Gtk::Window& window, const ScreenRect& frame, DesktopLayer layer) {
    PixelRect pixels = gtkScreenSpace().toPixels(frame);
    // gtk_window_resize rejects sizes below one, so an empty frame still gets one pixel each way.
    pixels.width = std::max(pixels.width, 1);
    pixels.height = std::max(pixels.height, 1);
    GtkWindow* native = window.gobj();
    GdkMonitor* monitor = monitorHolding(pixels);
    if (monitor && gtk_layer_get_monitor(native) != monitor) gtk_layer_set_monitor(native, monitor);
    if (layer == DesktopLayer::background) {
        // The compositor gives the surface its output's size; ours until it does.
        window.set_default_size(pixels.width, pixels.height);
        return pixels;
    }
    GdkRectangle geometry{};
    if (monitor) gdk_monitor_get_geometry(monitor, &geometry);
    // Margins count from the monitor's corner: x 2000 on a monitor at 1920 gives a left margin of
    // 80. Without a monitor the zeroed geometry leaves the coordinates unchanged.
    gtk_layer_set_margin(native, GTK_LAYER_SHELL_EDGE_LEFT, pixels.x - geometry.x);
    gtk_layer_set_margin(native, GTK_LAYER_SHELL_EDGE_TOP, pixels.y - geometry.y);
    window.set_size_request(pixels.width, pixels.height);
    window.set_default_size(pixels.width, pixels.height);
    window.resize(pixels.width, pixels.height);
    return pixels;
}

}  // namespace vorlith::platform
