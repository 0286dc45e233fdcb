/*
 * Builds the dialog for adding a web address and connects it to its model. Each edit goes into the
 * model, and refresh() copies the model's verdict back to the button and the error label. add()
 * submits and closes on success; close() hides the dialog and leaves the owner's callback to the
 * main loop, so that the callback may delete the sheet.
 */
#include "app/views/AddURLSheet.h"

#include "app/views/GtkViewSupport.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

constexpr int kWidth = 420;

}  // namespace

AddURLSheet::AddURLSheet(GtkWindow* parent, ImportServiceInterface& importer, std::function<void()> closed)
    : model_(importer), closed_(std::move(closed)) {
    // "use-header-bar" can be set only at construction, hence g_object_new. With it off, the
    // buttons sit in a row below the content, which the margins set further down rely on.
    dialog_ = GTK_DIALOG(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr));
    // GTK holds its own reference to a top-level window. This second one keeps `dialog_` valid
    // even if GTK destroys the window first; the destructor gives it back.
    g_object_ref_sink(dialog_);
    gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    gtk_window_set_title(GTK_WINDOW(dialog_), tr("添加网页壁纸").c_str());
    gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 20);
    gtk_widget_set_size_request(box, kWidth, -1);
    GtkWidget* headline = views::makeHeadline(tr("添加网页壁纸"));
    gtk_box_pack_start(GTK_BOX(box), headline, FALSE, FALSE, 0);
    GtkWidget* explanation = views::makeLabel(tr("输入以 http:// 或 https:// 开头的网址。"), true);
    views::addClass(explanation, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), explanation, FALSE, FALSE, 0);
    field_ = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_placeholder_text(field_, "https://");
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(field_)), tr("网址").c_str());
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(field_), FALSE, FALSE, 0);
    error_ = GTK_LABEL(views::makeLabel("", true));
    views::applyCss(GTK_WIDGET(error_), "label { color: #e01b24; }");
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(error_), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(dialog_)), box);

    gtk_dialog_add_button(dialog_, tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    addButton_ = gtk_dialog_add_button(dialog_, tr("添加").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog_, GTK_RESPONSE_OK);
    // The action row lies outside `box`, so it needs margins of its own to line up with the 20
    // pixel border.
    GtkWidget* actions = gtk_widget_get_parent(addButton_);
    gtk_widget_set_margin_start(actions, 20);
    gtk_widget_set_margin_end(actions, 20);
    gtk_widget_set_margin_bottom(actions, 20);

    views::onSignal(field_, "changed", [this] {
        model_.setText(gtk_entry_get_text(field_));
        refresh();
    });
    // Return in the field submits even while "添加" is disabled: the service then says why.
    views::onSignal(field_, "activate", [this] { add(); });
    // Every response but OK closes the sheet, including the delete event that Escape or the
    // window's close button produces.
    views::onSignalWith<void, gint>(dialog_, "response", std::function<void(gint)>([this](gint response) {
                                        if (response == GTK_RESPONSE_OK)
                                            add();
                                        else
                                            close();
                                    }));
    refresh();
    gtk_widget_show_all(GTK_WIDGET(dialog_));
    // Must follow show_all, which would otherwise also show the empty error label.
    gtk_widget_hide(GTK_WIDGET(error_));
}

AddURLSheet::~AddURLSheet() {
    // Destroying takes the window down and drops GTK's reference; the unref then releases the one
    // taken in the constructor.
    gtk_widget_destroy(GTK_WIDGET(dialog_));
    g_object_unref(dialog_);
}

void AddURLSheet::refresh() {
    gtk_widget_set_sensitive(addButton_, model_.canAdd());
    const auto& message = model_.errorMessage();
    gtk_label_set_text(error_, message ? message->c_str() : "");
    // Hidden rather than just emptied, so that it takes up no space without a message.
    gtk_widget_set_visible(GTK_WIDGET(error_), message.has_value());
}

void AddURLSheet::add() {
    if (model_.add()) {
        close();
        return;
    }
    // A refusal leaves the sheet open with the typed address, and the model's message appears.
    refresh();
}

void AddURLSheet::close() {
    gtk_widget_hide(GTK_WIDGET(dialog_));
    // The owner may delete the sheet: after this event, not inside it.
    auto closed = closed_;
    if (closed)
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // Makes the call a single one. GLib then deletes the heap copy of the callback,
                // which belongs to the idle source and not to the sheet, so it survives the
                // sheet's deletion.
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(closed)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vorlith
