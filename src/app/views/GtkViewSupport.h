#pragma once

#include "platform/i18n/Localization.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace vorlith::views {

// Runs `task` once on a following idle turn of the main loop however often it is asked for
// before then; never after its owner is gone.
class IdleOnce {
public:
    explicit IdleOnce(std::function<void()> task) : task_(std::move(task)) {}
    ~IdleOnce() {
        if (source_) g_source_remove(source_);
    }
    IdleOnce(const IdleOnce&) = delete;
    IdleOnce& operator=(const IdleOnce&) = delete;

    void schedule() {
        if (source_) return;
        source_ = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<IdleOnce*>(data);
                self->source_ = 0;
                self->task_();
                return G_SOURCE_REMOVE;
            },
            this);
    }

private:
    std::function<void()> task_;
    guint source_ = 0;
};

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

// `text` in bold, left-aligned: the headline of a panel or a card.
inline GtkWidget* makeHeadline(const std::string& text) {
    GtkWidget* label = makeLabel(text);
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), bold);
    pango_attr_list_unref(bold);
    return label;
}

// Styles `widget` alone with `css`, over the theme.
inline void applyCss(GtkWidget* widget, const std::string& css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// A rectangle with round corners of `radius` as a new sub-path of `cairo`.
inline void roundedRectangle(cairo_t* cairo, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cairo, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cairo, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cairo, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cairo);
}

// A modal dialog asking for a name: `title` above a field holding `name` (its placeholder
// "名称"), with "取消" and the confirming button `confirm` (`GTK_RESPONSE_OK`).
inline std::pair<GtkDialog*, GtkEntry*> makeNameDialog(GtkWindow* parent, const std::string& title,
                                                       const std::string& name, const std::string& confirm) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", title.c_str());
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(field), tr("名称").c_str());
    gtk_entry_set_text(GTK_ENTRY(field), name.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_OK);
    return {GTK_DIALOG(dialog), GTK_ENTRY(field)};
}

// Shows `dialog`, a dialog about one object: `field`, when given, stands under its message
// and Return in it answers as the confirming button (`GTK_RESPONSE_OK`), each edit going to
// `edited`; every answer goes to `answered`, then `closed` runs, so closing in any way clears
// what the dialog was about.
inline void presentDialog(GtkDialog* dialog, GtkEntry* field, std::function<void(const std::string&)> edited,
                          std::function<void(int response)> answered, std::function<void()> closed) {
    if (field) {
        onSignal(field, "activate", [dialog] { gtk_dialog_response(dialog, GTK_RESPONSE_OK); });
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), GTK_WIDGET(field), FALSE, FALSE, 0);
        gtk_widget_set_margin_start(GTK_WIDGET(field), 12);
        gtk_widget_set_margin_end(GTK_WIDGET(field), 12);
        onSignal(field, "changed", [field, edited] {
            if (edited) edited(gtk_entry_get_text(field));
        });
    }
    onSignalWith<void, gint>(dialog, "response", std::function<void(gint)>([answered, closed](gint response) {
                                 answered(response);
                                 closed();
                             }));
    // Not `gtk_widget_show_all`: a file chooser keeps parts of itself hidden (the places
    // views it has no model for yet, the search bar) and complains when they are shown.
    if (field) gtk_widget_show(GTK_WIDGET(field));
    gtk_widget_show(GTK_WIDGET(dialog));
}

// Adds the CSS class `name` to `widget`'s style.
inline void addClass(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

}  // namespace vorlith::views
