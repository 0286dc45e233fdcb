// An ordinary application window of the person's, for tests of what the desktop does around
// other programs: a GTK window under the application id given first, filled with one colour
// (#303030), full screen when asked with --fullscreen. It runs until it is stopped or closed.
#include <gtk/gtk.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // GDK names the window's application after the program.
    g_set_prgname(argv[1]);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, "window { background: #303030; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--fullscreen") == 0) gtk_window_fullscreen(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
