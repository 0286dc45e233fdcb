/*
 * Fills a scrolling column by rebuilding it: update() destroys the old widgets and makes new cards
 * from the app model, moving the per-display card models across by display id. Card hooks and the
 * wallpaper combo box send a person's actions to the app model or to the selection callback. Hooks
 * that change what a card shows don't redraw directly but queue one through updateSoon_, which
 * later calls update() with the selection kept in selected_. Two flags guard this cycle: dragging_
 * postpones a rebuild, and updating_ keeps a rebuild from being taken for a person's choice.
 */
#include "app/views/DisplayPanel.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/LibraryViewModel.h"
#include "app/views/WheelScrolling.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

DisplayPanel::DisplayPanel(AppModel& model, std::function<void(const std::string&)> onSelect,
                           std::set<std::string>* openProperties, UserClock clock)
    : model_(model),
      onSelect_(std::move(onSelect)),
      openProperties_(openProperties ? openProperties : &ownOpenProperties_),
      clock_(std::move(clock)) {
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    // Turns the floating reference into the panel's own, so root_ stays a valid pointer even if
    // the window that holds it is destroyed first.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "display-panel");
    gtk_widget_set_size_request(root_, kWidth, -1);
    // Exactly its width: long names are cut, never widen the panel.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_EXTERNAL, GTK_POLICY_ALWAYS);
    // Set, not computed: the cards' sliders must not make the panel take the window's room.
    gtk_widget_set_hexpand(root_, FALSE);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(content_), 16);
    gtk_container_add(GTK_CONTAINER(root_), content_);
    // makePropertiesEditor is still empty during this first build, and each build copies it into
    // the hooks, so an editor set afterwards appears from the next update on.
    update(std::nullopt);
}

DisplayPanel::~DisplayPanel() {
    // Destroying the widgets here, before the members go, means no card outlives the model it was
    // built with.
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

// The pointer holds only until the next update, which destroys every frame; an unknown display
// gives null.
GtkWidget* DisplayPanel::card(const std::string& displayID) const {
    auto found = cards_.find(displayID);
    return found == cards_.end() ? nullptr : found->second;
}

// Null also for a connected display whose card is in playlist mode, since such a card gets no
// choice.
GtkComboBox* DisplayPanel::wallpaperChoice(const std::string& displayID) const {
    auto found = choices_.find(displayID);
    return found == choices_.end() ? nullptr : GTK_COMBO_BOX(found->second);
}

// Unlike the widgets, a card model keeps its address across updates for as long as its display
// stays in the list.
DisplayCardModel* DisplayPanel::cardModel(const std::string& displayID) const {
    auto found = models_.find(displayID);
    return found == models_.end() ? nullptr : found->second.get();
}

void DisplayPanel::update(const std::optional<std::string>& selectedDisplayID) {
    // Stored before the drag check, so a postponed redraw uses the newest selection.
    selected_ = selectedDisplayID;
    // Rebuilding now would destroy the slider under the pointer. However many updates arrive
    // during a drag, they leave one flag and so one redraw.
    if (dragging_) {
        updateDeferred_ = true;
        return;
    }
    // Until this is cleared, the combo boxes' "changed" handlers return at once, so a signal sent
    // during the rebuild can't apply or clear a wallpaper.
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

    // Each card keeps its model (and with it its choosing state) while its display stays.
    std::map<std::string, std::unique_ptr<DisplayCardModel>> models;
    for (const auto& entry : DisplayPanelModel::cards(model_, selectedDisplayID)) {
        const DisplayInfo& display = entry.display;
        auto kept = models_.find(display.id);
        auto& cardModel = models[display.id] = kept != models_.end()
                                                   ? std::move(kept->second)
                                                   : std::make_unique<DisplayCardModel>(model_, display, clock_);
        // A kept model still holds the display's earlier description, such as an old position or
        // size, so it is refreshed before the card is made.
        cardModel->setDisplay(display);
        const std::string displayID = display.id;
        DisplayCard::Hooks hooks{
            .onSelect =
                [this, displayID] {
                    if (onSelect_) onSelect_(displayID);
                },
            .onToggleProperties =
                [this, displayID] {
                    // erase() returns the number removed, which makes this a toggle: with "P" in
                    // the set it returns 1 and the section closes; the next click gets 0 and
                    // inserts "P" again.
                    if (!openProperties_->erase(displayID)) openProperties_->insert(displayID);
                    scheduleUpdate();
                },
            .makePropertiesEditor = makePropertiesEditor,
            .onDragging =
                [this](bool dragging) {
                    dragging_ = dragging;
                    // The exchange reads and clears the flag in one step, so a release redraws
                    // only if an update was held back during that drag.
                    if (!dragging && std::exchange(updateDeferred_, false)) scheduleUpdate();
                },
            .onContentSwitch = [this] { scheduleUpdate(); },
        };
        GtkWidget* frame =
            DisplayCard::make(model_, *cardModel, entry.isSelected, openProperties_->contains(displayID), hooks);
        if (!cardModel->showsPlaylist()) addWallpaperChoice(frame, *cardModel);
        gtk_box_pack_start(GTK_BOX(content_), frame, FALSE, FALSE, 0);
        cards_[display.id] = frame;
    }
    // Models not moved across, those of displays no longer listed, are destroyed here, after their
    // widgets went at the start of the update.
    models_ = std::move(models);
    // Has to follow the loop, because every rebuild brings new choices and sliders that would
    // otherwise take the wheel.
    views::leaveWheelToScrolling(content_);
    gtk_widget_show_all(content_);
    updating_ = false;
}

// Not from inside a handler of a widget the update destroys.
void DisplayPanel::scheduleUpdate() { updateSoon_.schedule(); }

// Besides the current wallpaper, a card in wallpaper mode picks the display's wallpaper
// among the library's.
void DisplayPanel::addWallpaperChoice(GtkWidget* frame, DisplayCardModel& card) {
    // Relies on the card's frame holding a box as its only child, with at least three children
    // already in it.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(frame));
    GtkWidget* choice = gtk_combo_box_text_new();
    const std::string displayID = card.display().id;
    gtk_widget_set_name(choice, ("display-choice-" + displayID).c_str());
    // A long wallpaper name would otherwise ask for more than the column's fixed width. Only the
    // list is freed below; the renderers belong to the combo box.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(choice));
    for (GList* cell = cells; cell; cell = cell->next)
        if (GTK_IS_CELL_RENDERER_TEXT(cell->data)) g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    g_list_free(cells);
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), "", tr("未设置（使用系统壁纸）").c_str());
    for (const auto& item : model_.items.get())
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), item.id.toString().c_str(), item.name.c_str());
    const auto config = card.config();
    const std::string active = config.wallpaperID ? config.wallpaperID->toString() : std::string();
    // A configured wallpaper that is no longer in the library matches no row, so the first row,
    // the one for no wallpaper, is shown. This runs before "changed" is connected, so showing it
    // saves nothing.
    if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(choice), active.c_str()))
        gtk_combo_box_set_active(GTK_COMBO_BOX(choice), 0);
    // The item is looked up again at the moment of choice, since the library may have changed
    // after the rows were filled. The first row, or an item gone by then, clears the display's
    // wallpaper.
    views::onSignal(choice, "changed", [this, choice, displayID] {
        if (updating_) return;
        const char* activeID = gtk_combo_box_get_active_id(GTK_COMBO_BOX(choice));
        auto uuid = Uuid::fromString(activeID ? activeID : "");
        std::optional<WallpaperItem> chosen;
        for (const auto& item : model_.items.get())
            if (uuid && item.id == *uuid) chosen = item;
        if (chosen)
            model_.apply(*chosen, displayID);
        else
            model_.clearWallpaper(displayID);
        if (onSelect_) onSelect_(displayID);
    });
    // Right under the content switch and the current wallpaper.
    gtk_box_pack_start(GTK_BOX(box), choice, FALSE, FALSE, 0);
    // Packing puts the choice last; index 3 counts from zero, so it becomes the fourth child.
    gtk_box_reorder_child(GTK_BOX(box), choice, 3);
    choices_[displayID] = choice;
}

void DisplayPanel::reveal(std::optional<std::string>& request) {
    auto id = DisplayPanelModel::takeReveal(request);
    // The request has been taken even if no card matches, so it is not retried on a later call.
    if (!id) return;
    GtkWidget* target = card(*id);
    if (!target) return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(target, &allocation);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
    // The adjustment clamps the value to its range: with 900 pixels of content in a 600 pixel
    // view, a card at 500 scrolls only to 300 and sits below the top edge.
    gtk_adjustment_set_value(vertical, allocation.y);
}

}  // namespace vorlith
