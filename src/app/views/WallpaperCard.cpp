#include "app/views/WallpaperCard.h"

#include "app/views/GtkViewSupport.h"
#include "platform/i18n/Localization.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace vorlith {

namespace {

GtkWidget* menuItem(GtkWidget* menu, const std::string& title, std::function<void()> action, bool enabled = true) {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    gtk_widget_set_sensitive(item, enabled);
    views::onSignal(item, "activate", std::move(action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// A faint frame where the thumbnail will be.
gboolean drawPlaceholder(GtkWidget* widget, cairo_t* cairo, gpointer) {
    GdkRGBA colour{0.5, 0.5, 0.5, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &colour);
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, 0.08);
    cairo_paint(cairo);
    return FALSE;
}

// The thumbnail scaled to fill a 16:9 frame `width` wide, cut at the sides or the top and
// bottom; a plain frame while the item has no thumbnail.
GtkWidget* thumbnail(const std::filesystem::path& file, int width) {
    const int height = width * 9 / 16;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!loaded) {
        GtkWidget* placeholder = gtk_drawing_area_new();
        gtk_widget_set_size_request(placeholder, width, height);
        g_signal_connect(placeholder, "draw", G_CALLBACK(drawPlaceholder), nullptr);
        return placeholder;
    }
    const double scale = std::max(static_cast<double>(width) / gdk_pixbuf_get_width(loaded),
                                  static_cast<double>(height) / gdk_pixbuf_get_height(loaded));
    const int scaledWidth = std::max(width, static_cast<int>(gdk_pixbuf_get_width(loaded) * scale + 0.5));
    const int scaledHeight = std::max(height, static_cast<int>(gdk_pixbuf_get_height(loaded) * scale + 0.5));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(loaded, scaledWidth, scaledHeight, GDK_INTERP_BILINEAR);
    g_object_unref(loaded);
    GdkPixbuf* cut =
        gdk_pixbuf_new_subpixbuf(scaled, (scaledWidth - width) / 2, (scaledHeight - height) / 2, width, height);
    GtkWidget* image = gtk_image_new_from_pixbuf(cut);
    g_object_unref(cut);
    g_object_unref(scaled);
    return image;
}

}  // namespace

GtkMenu* WallpaperCard::menu(AppModel& model, const WallpaperItem& item, const Callbacks& callbacks) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& display : model.displays.get()) {
        const std::string id = display.id;
        menuItem(menu, tr("设为「%@」的壁纸", display.name), [&model, item, id] { model.apply(item, id); });
    }
    menuItem(
        menu, tr("应用到所有显示器"), [&model, item] { model.applyToAll(item); }, !model.displays->empty());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menuItem(menu, tr("新建播放列表…"), callbacks.onNewPlaylist);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menuItem(menu, tr("重命名…"), callbacks.onRename);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menuItem(menu, tr("删除…"), callbacks.onDelete);
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

GtkWidget* WallpaperCard::make(AppModel& model, const WallpaperItem& item,
                               const std::optional<DisplayInfo>& targetDisplay, int width, Callbacks callbacks) {
    GtkWidget* card = gtk_event_box_new();
    gtk_widget_set_name(card, ("wallpaper-card-" + item.id.toString()).c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), thumbnail(model.paths().thumbnailURL(item.id), width));
    GtkWidget* kind = gtk_label_new(displayName(item.kind).c_str());
    gtk_widget_set_halign(kind, GTK_ALIGN_START);
    gtk_widget_set_valign(kind, GTK_ALIGN_START);
    gtk_widget_set_margin_start(kind, 6);
    gtk_widget_set_margin_top(kind, 6);
    views::applyCss(kind,
                    "* { background-color: rgba(0,0,0,0.55); color: white; border-radius: 8px; padding: 1px 7px; "
                    "font-size: smaller; font-weight: 500; }");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), kind);

    bool onTarget = false;
    GtkWidget* shownOn = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_halign(shownOn, GTK_ALIGN_START);
    gtk_widget_set_valign(shownOn, GTK_ALIGN_END);
    gtk_widget_set_margin_start(shownOn, 6);
    gtk_widget_set_margin_bottom(shownOn, 6);
    for (const auto& display : model.displaysShowing(item)) {
        if (targetDisplay && display.id == targetDisplay->id) onTarget = true;
        GtkWidget* tag = gtk_label_new(display.name.c_str());
        views::applyCss(tag,
                        "* { background-color: rgba(0,0,0,0.55); color: white; border-radius: 8px; padding: 1px 7px; "
                        "font-size: smaller; }");
        gtk_box_pack_start(GTK_BOX(shownOn), tag, FALSE, FALSE, 0);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), shownOn);
    views::applyCss(overlay, onTarget ? "* { border: 2px solid @theme_selected_bg_color; border-radius: 8px; }"
                                      : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 8px; }");
    gtk_box_pack_start(GTK_BOX(box), overlay, FALSE, FALSE, 0);
    GtkWidget* name = gtk_label_new(item.name.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_widget_set_margin_start(name, 2);
    gtk_widget_set_margin_end(name, 2);
    gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(card), box);
    gtk_widget_set_size_request(card, width, -1);

    if (targetDisplay) gtk_widget_set_tooltip_text(card, tr("双击设为「%@」的壁纸", targetDisplay->name).c_str());
    const std::optional<std::string> targetID = targetDisplay ? std::optional(targetDisplay->id) : std::nullopt;
    views::onSignalWith<gboolean, GdkEventButton*>(
        card, "button-press-event",
        std::function<gboolean(GdkEventButton*)>(
            [&model, item, targetID, callbacks, card](GdkEventButton* event) -> gboolean {
                if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
                    if (targetID) model.apply(item, *targetID);
                    return TRUE;
                }
                if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
                    GtkMenu* popup = menu(model, item, callbacks);
                    gtk_menu_attach_to_widget(popup, card, nullptr);
                    gtk_menu_popup_at_pointer(popup, reinterpret_cast<GdkEvent*>(event));
                    return TRUE;
                }
                return FALSE;
            }));
    return card;
}

}  // namespace vorlith
