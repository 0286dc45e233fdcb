/*
 * Shows the library as a grid of clickable tiles and adds the picked ones to a playlist. The picks
 * live in `state_`, and the widgets are only drawn from it: a click toggles an id there and
 * schedules updateTiles(), which rebuilds the grid and brings the add button up to date. A dialog
 * response adds the picks if it was the add button's, then hands control to the owner's callback,
 * which may destroy the sheet.
 */
#include "app/views/AddWallpapersSheet.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/ThumbnailView.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

// Positive, because GTK's predefined responses are negative; it cannot be mistaken for cancel or a
// closed window.
constexpr int kAddResponse = 1;

}  // namespace

AddWallpapersSheet::AddWallpapersSheet(AppModel& model, const Playlist& playlist, GtkWindow* parent,
                                       std::function<void()> onClose)
    : model_(model), state_(model, playlist), onClose_(std::move(onClose)) {
    dialog_ = GTK_DIALOG(gtk_dialog_new());
    gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    gtk_window_set_title(GTK_WINDOW(dialog_), state_.title().c_str());
    gtk_window_set_default_size(GTK_WINDOW(dialog_), kWidth, kHeight);
    gtk_widget_set_name(GTK_WIDGET(dialog_), "add-wallpapers-sheet");
    GtkWidget* content = gtk_dialog_get_content_area(dialog_);
    gtk_box_set_spacing(GTK_BOX(content), 0);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(header), 16);
    gtk_box_pack_start(GTK_BOX(header), views::makeHeadline(state_.title()), FALSE, FALSE, 0);
    GtkWidget* hint = views::makeLabel(tr("点选要添加的壁纸，可以多选。"));
    views::addClass(hint, "dim-label");
    gtk_box_pack_start(GTK_BOX(header), hint, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), header, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // With no horizontal scrolling the grid is held to the window's width, so tiles wrap into rows
    // and only the height scrolls.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    views::applyCss(scroller, "* { background-color: @theme_base_color; }");
    grid_ = GTK_FLOW_BOX(gtk_flow_box_new());
    // Picks are kept in `state_`, so the flow box must not maintain a second selection of its own.
    gtk_flow_box_set_selection_mode(grid_, GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(grid_, TRUE);
    gtk_flow_box_set_column_spacing(grid_, 12);
    gtk_flow_box_set_row_spacing(grid_, 12);
    // Keeps a few rows at the top instead of stretching them over the whole height.
    gtk_widget_set_valign(GTK_WIDGET(grid_), GTK_ALIGN_START);
    g_object_set(grid_, "margin", 16, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(grid_));
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

    gtk_dialog_add_button(dialog_, tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    addButton_ = gtk_dialog_add_button(dialog_, state_.addTitle().c_str(), kAddResponse);
    views::addClass(addButton_, "suggested-action");
    gtk_dialog_set_default_response(dialog_, kAddResponse);
    // The callback is moved out of `onClose_` before it is called. A second response then finds it
    // empty, and the local copy stays alive while the sheet that owned it is destroyed.
    views::onSignalWith<void, gint>(dialog_, "response", std::function<void(gint)>([this](gint response) {
                                        // Checked again because a response can be emitted from
                                        // code without passing through the button, whose
                                        // sensitivity would then not count.
                                        if (response == kAddResponse && state_.canAdd()) state_.add();
                                        // The owner destroys the sheet: nothing of it is used after.
                                        if (auto close = std::exchange(onClose_, nullptr)) close();
                                    }));
    // Needs both the grid and the add button to exist, since it also sets the button's label and
    // sensitivity.
    updateTiles();
    gtk_widget_show_all(GTK_WIDGET(dialog_));
}

AddWallpapersSheet::~AddWallpapersSheet() { gtk_widget_destroy(GTK_WIDGET(dialog_)); }

// Not from inside a handler of a tile the update destroys.
void AddWallpapersSheet::scheduleUpdate() { updateSoon_.schedule(); }

// The pointer is good only until the next updateTiles(), which replaces every tile, so look it up
// again after a click has taken effect.
GtkWidget* AddWallpapersSheet::tile(const Uuid& itemID) const {
    auto found = tiles_.find(itemID);
    return found == tiles_.end() ? nullptr : found->second;
}

// Rebuilds the whole grid from the library and `state_` instead of patching single tiles, so no
// tile can keep an outdated border or mark.
void AddWallpapersSheet::updateTiles() {
    views::removeChildren(GTK_WIDGET(grid_));
    // Cleared together with the grid, as its pointers refer to the widgets just removed.
    tiles_.clear();
    for (const auto& item : model_.items.get()) {
        const bool held = state_.isInPlaylist(item.id), picked = state_.isPicked(item.id);
        // An event box, because the plain box inside has no window of its own to receive button
        // presses.
        GtkWidget* tile = gtk_event_box_new();
        gtk_widget_set_name(tile, ("sheet-tile-" + item.id.toString()).c_str());
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        GtkWidget* overlay = gtk_overlay_new();
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_widget_set_halign(frame, GTK_ALIGN_START);
        views::applyCss(frame, picked ? "* { border: 3px solid @theme_selected_bg_color; border-radius: 6px; }"
                                      : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 6px; }");
        gtk_container_add(GTK_CONTAINER(frame), ThumbnailView::make(model_, item, kTileWidth));
        gtk_container_add(GTK_CONTAINER(overlay), frame);
        GtkWidget* mark = nullptr;
        // Being in the playlist takes precedence: such a tile gets the text label and never the
        // check mark. A tile that is neither gets no mark at all.
        if (held) {
            mark = gtk_label_new(tr("已在列表中").c_str());
            views::applyCss(mark,
                            "* { background-color: alpha(@theme_bg_color, 0.85); border-radius: 8px; "
                            "padding: 1px 6px; font-size: smaller; }");
        } else if (picked) {
            mark = gtk_image_new_from_icon_name("object-select-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
            views::applyCss(mark,
                            "* { background-color: @theme_selected_bg_color; color: white; border-radius: 12px; "
                            "padding: 2px; }");
        }
        if (mark) {
            gtk_widget_set_halign(mark, GTK_ALIGN_END);
            gtk_widget_set_valign(mark, GTK_ALIGN_START);
            g_object_set(mark, "margin", 5, nullptr);
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mark);
        }
        gtk_box_pack_start(GTK_BOX(box), overlay, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), makeTileName(item), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(tile), box);
        // Opacity covers the entire tile, so the name and the label fade along with the thumbnail.
        if (held) gtk_widget_set_opacity(tile, 0.5);
        AtkObject* accessible = gtk_widget_get_accessible(tile);
        // An event box says nothing useful to assistive technology, so the tile is presented as a
        // toggle button with the wallpaper's name.
        atk_object_set_role(accessible, ATK_ROLE_TOGGLE_BUTTON);
        atk_object_set_name(accessible, item.name.c_str());
        // A copy for the handler, which runs long after the loop's `item` reference has gone.
        const Uuid id = item.id;
        views::onSignalWith<gboolean, GdkEvent*>(tile, "button-press-event",
                                                 std::function<gboolean(GdkEvent*)>([this, id](GdkEvent*) {
                                                     // Tiles already in the playlist have this handler
                                                     // too, so what a click on one does is decided by
                                                     // `state_`.
                                                     state_.toggle(id);
                                                     scheduleUpdate();
                                                     // Marks the press as handled, so it does not travel
                                                     // on to the flow box and the scroller.
                                                     return TRUE;
                                                 }));
        // -1 appends, which keeps the library's order. The flow box wraps the tile in a child of
        // its own, while `tiles_` keeps the inner event box that receives the clicks.
        gtk_flow_box_insert(grid_, tile, -1);
        tiles_[item.id] = tile;
    }
    gtk_button_set_label(GTK_BUTTON(addButton_), state_.addTitle().c_str());
    gtk_widget_set_sensitive(addButton_, state_.canAdd());
    // New widgets start hidden, and the constructor's show_all does not reach tiles made in later
    // updates.
    gtk_widget_show_all(GTK_WIDGET(grid_));
}

}  // namespace vorlith
