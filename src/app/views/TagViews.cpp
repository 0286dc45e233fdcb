/*
 * Builds the small rounded tags shown on cards as plain GTK widgets. Each make method picks the
 * text, icon or tooltip, and the shared capsule helper wraps that content in an event box with a
 * tinted background. SceneTag goes through TagLabel, while DifferencesTag wraps a bare icon
 * itself. No state is kept here between calls.
 */
#include "app/views/TagViews.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/WallpaperTags.h"

namespace vorlith {

namespace {

// Start and centre alignment keep the tag at its natural size when the container offers more room;
// with fill it would stretch into a bar.
GtkWidget* capsule(GtkWidget* content, bool onMaterial, int horizontalPadding) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
    gtk_container_add(GTK_CONTAINER(box), content);
    gtk_widget_set_halign(box, GTK_ALIGN_START);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    // An event box ignores CSS padding: the content's margins keep it off the rounded ends.
    gtk_widget_set_margin_start(content, horizontalPadding);
    gtk_widget_set_margin_end(content, horizontalPadding);
    gtk_widget_set_margin_top(content, 2);
    gtk_widget_set_margin_bottom(content, 2);
    views::applyCss(box, onMaterial ? "* { background-color: rgba(0,0,0,0.55); color: white; border-radius: 9px; }"
                                    : "* { background-color: alpha(@theme_fg_color, 0.1); border-radius: 9px; }");
    return box;
}

// The inherited colour lets a label on a picture take the capsule's white instead of the theme's
// label colour.
void smallText(GtkWidget* widget) {
    views::applyCss(widget, "* { font-size: smaller; font-weight: 500; color: inherit; }");
}

}  // namespace

GtkWidget* TagLabel::make(const std::string& text, const std::optional<std::string>& symbol, bool onMaterial) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    if (symbol) {
        GtkWidget* icon = gtk_image_new_from_icon_name(symbol->c_str(), GTK_ICON_SIZE_MENU);
        gtk_image_set_pixel_size(GTK_IMAGE(icon), 10);
        gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    }
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    smallText(label);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    return capsule(row, onMaterial, 6);
}

GtkWidget* SceneTag::make(bool isLive, std::optional<AppModel::StillReason> reason, bool onMaterial) {
    const auto texts = sceneTagText(isLive, reason);
    GtkWidget* tag = TagLabel::make(texts.text, std::nullopt, onMaterial);
    gtk_widget_set_tooltip_text(tag, texts.tooltip.c_str());
    return tag;
}

// An empty note returns before a widget is made, so callers must check for null before packing the
// tag.
GtkWidget* DifferencesTag::make(const std::vector<WESceneDifference>& differences, bool onMaterial) {
    const std::string note = differencesNote(differences);
    if (note.empty()) return nullptr;
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information-symbolic", GTK_ICON_SIZE_MENU);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 10);
    GtkWidget* tag = capsule(icon, onMaterial, 4);
    gtk_widget_set_tooltip_text(tag, note.c_str());
    // The tag holds an icon and no text, so the note is also what a screen reader announces.
    atk_object_set_name(gtk_widget_get_accessible(tag), note.c_str());
    return tag;
}

}  // namespace vorlith
