#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace vorlith::views {

// Connects `handler` to a signal whose only argument is the emitting object ("clicked",
// "activate", "destroy"…; not "notify", which passes its parameter); it lives as long as the connection.
inline gulong onSignal(gpointer instance, const char* signal, std::function<void()> handler) {
    auto* stored = new std::function<void()>(std::move(handler));
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        stored, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

// The same for a signal with further arguments, given as `Arguments`; `Result` is the
// signal's return type.
template <typename Result, typename... Arguments>
gulong onSignalWith(gpointer instance, const char* signal, std::function<Result(Arguments...)> handler) {
    using Handler = std::function<Result(Arguments...)>;
    auto* stored = new Handler(std::move(handler));
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer, Arguments... arguments, gpointer data) -> Result {
            return (*static_cast<Handler*>(data))(arguments...);
        }),
        stored, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

// Removes every child of `container`.
inline void removeChildren(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
}

// A label with `text`, left-aligned, wrapping when `wraps`.
inline GtkWidget* makeLabel(const std::string& text, bool wraps = false) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (wraps) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    }
    return label;
}

// Adds the CSS class `name` to `widget`'s style.
inline void addClass(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

}  // namespace vorlith::views
