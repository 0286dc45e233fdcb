// The reference of AppStartBench: the least a GTK program does to put a picture on the
// screen, a bare window covering the screen and painted one colour (red). Runs until killed.
#include <gtk/gtk.h>

namespace {

gboolean paint(GtkWidget*, cairo_t* cairo, gpointer) {
    cairo_set_source_rgb(cairo, 1, 0, 0);
    cairo_paint(cairo);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GdkRectangle screen{0, 0, 0, 0};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    gtk_window_move(GTK_WINDOW(window), screen.x, screen.y);
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(paint), nullptr);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
