#include "app/views/GtkAlertPresenter.h"

#include "app/views/AlertPanel.h"

#include <gtk/gtk.h>

namespace vorlith {

namespace {

// A button title as written: GTK would take an underscore for a mnemonic mark.
std::string withoutMnemonic(const std::string& title) {
    std::string escaped;
    for (char character : title) {
        if (character == '_') escaped += '_';
        escaped += character;
    }
    return escaped;
}

// Long texts wrap, also inside words and paths that have no space to break at, without a
// hyphen that a path could be read with.
void wrapTexts(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next) {
        if (!GTK_IS_LABEL(child->data)) continue;
        GtkLabel* label = GTK_LABEL(child->data);
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        // Added to the label's own attributes: the main text's weight and size.
        PangoAttrList* own = gtk_label_get_attributes(label);
        PangoAttrList* attributes = own ? pango_attr_list_copy(own) : pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
        gtk_label_set_attributes(label, attributes);
        pango_attr_list_unref(attributes);
    }
    g_list_free(children);
}

}  // namespace

bool GtkAlertPresenter::present(const Alert& alert) {
    const AlertPanel panel(alert);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", panel.text.c_str());
    gtk_widget_set_name(dialog, kPanelName);
    gtk_window_set_title(GTK_WINDOW(dialog), "Vorlith");
    if (!panel.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", panel.informativeText.c_str());
    wrapTexts(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    for (std::size_t index = 0; index < panel.buttons.size(); ++index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), withoutMnemonic(panel.buttons[index]).c_str(),
                              static_cast<int>(index));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0));

    // Without a parent the panel is the application's own: centred, above every other
    // window and brought forward, and while it waits no other window of ours takes input.
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    // Held until it is gone: something in the panel's loop may destroy it first.
    g_object_ref(dialog);
    open_.push_back(GTK_DIALOG(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(open_, GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return panel.endedWithFirstButton(response);
}

void GtkAlertPresenter::dismissAll() {
    // Each panel's loop ends once the loops opened inside it have returned.
    for (auto panel = open_.rbegin(); panel != open_.rend(); ++panel)
        gtk_dialog_response(*panel, GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace vorlith
