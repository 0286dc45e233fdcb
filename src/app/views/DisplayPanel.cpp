#include "app/views/DisplayPanel.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/LibraryViewModel.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

DisplayPanel::DisplayPanel(AppModel& model, std::function<void(const std::string&)> onSelect)
    : model_(model), onSelect_(std::move(onSelect)) {
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "display-panel");
    gtk_widget_set_size_request(root_, kWidth, -1);
    // Exactly its width: long names are cut, never widen the panel.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_EXTERNAL, GTK_POLICY_ALWAYS);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(content_), 16);
    gtk_container_add(GTK_CONTAINER(root_), content_);
    update(std::nullopt);
}

DisplayPanel::~DisplayPanel() {
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

GtkWidget* DisplayPanel::card(const std::string& displayID) const {
    auto found = cards_.find(displayID);
    return found == cards_.end() ? nullptr : found->second;
}

GtkComboBox* DisplayPanel::wallpaperChoice(const std::string& displayID) const {
    auto found = choices_.find(displayID);
    return found == choices_.end() ? nullptr : GTK_COMBO_BOX(found->second);
}

void DisplayPanel::update(const std::optional<std::string>& selectedDisplayID) {
    updating_ = true;
    views::removeChildren(content_);
    cards_.clear();
    choices_.clear();
    GtkWidget* title = views::makeHeadline(DisplayPanelModel::title());
    gtk_widget_set_margin_start(title, 2);
    gtk_box_pack_start(GTK_BOX(content_), title, FALSE, FALSE, 0);
    if (auto notice = DisplayPanelModel::muteNotice(model_)) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_margin_start(line, 2);
        gtk_box_pack_start(GTK_BOX(line),
                           gtk_image_new_from_icon_name("audio-volume-muted-symbolic", GTK_ICON_SIZE_MENU), FALSE,
                           FALSE, 0);
        GtkWidget* text = views::makeLabel(*notice, true);
        gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
        views::addClass(line, "dim-label");
        gtk_box_pack_start(GTK_BOX(content_), line, FALSE, FALSE, 0);
    }
    if (auto none = DisplayPanelModel::noDisplaysText(model_)) {
        GtkWidget* text = views::makeLabel(*none, true);
        views::addClass(text, "dim-label");
        gtk_box_pack_start(GTK_BOX(content_), text, FALSE, FALSE, 0);
    }

    const auto& items = model_.items.get();
    for (const auto& card : DisplayPanelModel::cards(model_, selectedDisplayID)) {
        const DisplayInfo& display = card.display;
        // The whole card takes the click that selects its display.
        GtkWidget* frame = gtk_event_box_new();
        gtk_widget_set_name(frame, ("display-card-" + display.id).c_str());
        views::applyCss(frame, card.isSelected
                                   ? "* { border: 2px solid @theme_selected_bg_color; border-radius: 10px; "
                                     "background-color: @theme_base_color; }"
                                   : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 10px; "
                                     "background-color: @theme_base_color; }");
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(header), gtk_image_new_from_icon_name("video-display-symbolic", GTK_ICON_SIZE_MENU),
                           FALSE, FALSE, 0);
        GtkWidget* name = views::makeHeadline(display.name);
        gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
        gtk_box_pack_start(GTK_BOX(header), name, FALSE, FALSE, 0);
        if (display.isPrimary) {
            GtkWidget* tag = gtk_label_new(tr("主显示器").c_str());
            views::applyCss(tag,
                            "* { background-color: alpha(@theme_fg_color, 0.08); border-radius: 8px; "
                            "padding: 1px 6px; font-size: smaller; }");
            gtk_box_pack_start(GTK_BOX(header), tag, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);

        // What the display shows, chosen among the library's wallpapers.
        GtkWidget* choice = gtk_combo_box_text_new();
        gtk_widget_set_name(choice, ("display-choice-" + display.id).c_str());
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(choice));
        for (GList* cell = cells; cell; cell = cell->next)
            if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
                g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        g_list_free(cells);
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), "", tr("未设置（使用系统壁纸）").c_str());
        const auto shown = model_.wallpaper(display);
        const auto config = model_.config(display);
        for (const auto& item : items)
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), item.id.toString().c_str(), item.name.c_str());
        const std::string active = config.wallpaperID ? config.wallpaperID->toString() : std::string();
        if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(choice), active.c_str()))
            gtk_combo_box_set_active(GTK_COMBO_BOX(choice), 0);
        const std::string displayID = display.id;
        views::onSignal(choice, "changed", [this, choice, displayID] {
            if (updating_) return;
            const char* activeID = gtk_combo_box_get_active_id(GTK_COMBO_BOX(choice));
            const std::string id = activeID ? activeID : "";
            auto uuid = Uuid::fromString(id);
            std::optional<WallpaperItem> chosen;
            for (const auto& item : model_.items.get())
                if (uuid && item.id == *uuid) chosen = item;
            if (chosen)
                model_.apply(*chosen, displayID);
            else
                model_.clearWallpaper(displayID);
            if (onSelect_) onSelect_(displayID);
        });
        gtk_box_pack_start(GTK_BOX(box), choice, FALSE, FALSE, 0);
        if (shown && !config.wallpaperID) {
            // A playlist's current wallpaper.
            GtkWidget* playing = views::makeLabel(shown->name);
            views::addClass(playing, "dim-label");
            gtk_box_pack_start(GTK_BOX(box), playing, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(frame), box);
        views::onSignalWith<gboolean, GdkEvent*>(frame, "button-press-event",
                                                 std::function<gboolean(GdkEvent*)>([this, displayID](GdkEvent*) {
                                                     if (onSelect_) onSelect_(displayID);
                                                     return FALSE;
                                                 }));
        gtk_box_pack_start(GTK_BOX(content_), frame, FALSE, FALSE, 0);
        cards_[display.id] = frame;
        choices_[display.id] = choice;
    }
    gtk_widget_show_all(content_);
    updating_ = false;
}

void DisplayPanel::reveal(std::optional<std::string>& request) {
    auto id = DisplayPanelModel::takeReveal(request);
    if (!id) return;
    GtkWidget* target = card(*id);
    if (!target) return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(target, &allocation);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
    gtk_adjustment_set_value(vertical, allocation.y);
}

}  // namespace vorlith
