/*
 * Builds a GTK form from the playlist held in state_ and sends what the user does in it back
 * through state_ or straight to model_. A new playlist value enters by update(), which stores it
 * and has rebuild() throw the form away and make it again, section by section. Two things outlive
 * a rebuild: the slot pickers, which may hold an unfinished start time, and the name focus. While
 * widgets are being replaced rebuilding_ is true, and the handlers that check it then ignore
 * signals not caused by the user. Initial values are set before the matching handlers are
 * connected, so filling the form writes nothing back.
 */
#include "app/views/PlaylistEditor.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/PlaylistsPageModel.h"
#include "app/views/ThumbnailView.h"
#include "app/views/WheelScrolling.h"
#include "platform/i18n/Localization.h"

#include <cstdio>
#include <string_view>

namespace vorlith {

namespace {

// The id of the slot menu's separator row: no item id has this form.
constexpr const char* slotSeparatorID = "separator";

// A heading over a group of the form.
GtkWidget* sectionTitle(const std::string& text) {
    GtkWidget* label = views::makeHeadline(text);
    gtk_widget_set_margin_top(label, 6);
    return label;
}

GtkWidget* dimLabel(const std::string& text, bool small = false) {
    GtkWidget* label = views::makeLabel(text, true);
    views::addClass(label, "dim-label");
    if (small) views::applyCss(label, "* { font-size: smaller; }");
    return label;
}

// A row with a title on the left and a control on the right.
GtkWidget* labelled(const std::string& title, GtkWidget* control) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), views::makeLabel(title), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(row), control, FALSE, FALSE, 0);
    return row;
}

// Linked toggle buttons, one per value, the active one `current`.
template <typename Value>
GtkWidget* segmented(const std::vector<std::pair<Value, std::string>>& values, Value current,
                     std::map<Value, GtkWidget*>& buttons, std::function<void(Value)> picked) {
    // The buttons form one radio group, and the loop runs twice on purpose: the first pass creates
    // them and sets the active one, the second connects the handlers. Connected earlier, the
    // handlers would report the initial selection as a choice of the user.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    views::addClass(box, "linked");
    GtkWidget* first = nullptr;
    for (const auto& [value, title] : values) {
        // The first button starts its own group and the later ones join it through `first`. GTK
        // makes the first member of a group active, so it stays selected if no value equals
        // `current`.
        GtkWidget* button = first ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first), title.c_str())
                                  : gtk_radio_button_new_with_label(nullptr, title.c_str());
        if (!first) first = button;
        // Mode FALSE draws a plain push button without the round radio mark, which the linked look
        // needs.
        gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), value == current);
        gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
        buttons[value] = button;
    }
    for (const auto& [value, title] : values) {
        GtkWidget* button = buttons[value];
        const Value chosen = value;
        // A change of choice emits "toggled" twice, once on the button that goes off and once on
        // the one that goes on. Checking for the active state makes `picked` run once, with the
        // new value. `chosen` and `picked` are copies, since the arguments are gone by the time of
        // a click.
        views::onSignal(button, "toggled", [button, chosen, picked] {
            if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) picked(chosen);
        });
    }
    return box;
}

// The handler is connected after the initial value is set, so `changed` hears only of later flips.
// It listens to the property and not to a click, so a change made by keyboard or by code arrives
// too.
GtkWidget* switchRow(const std::string& title, bool value, std::function<void(bool)> changed) {
    GtkWidget* toggle = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(toggle), value);
    views::onSignalWith<void, GParamSpec*>(toggle, "notify::active",
                                           std::function<void(GParamSpec*)>([toggle, changed](GParamSpec*) {
                                               changed(gtk_switch_get_active(GTK_SWITCH(toggle)));
                                           }));
    return labelled(title, toggle);
}

}  // namespace

// The parts are made in a fixed order: the scrolled window, the box inside it, then rebuild(),
// which fills content_ and so needs it to exist.
PlaylistEditor::PlaylistEditor(AppModel& model, Playlist playlist, GtkWindow* parent)
    : model_(model), state_(model, std::move(playlist)), parent_(parent) {
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    // A new widget has a floating reference that the first container would take over. Sinking it
    // here makes the editor an owner of root_, so widget() stays valid even if the page removes it
    // from its container; the destructor gives this reference back.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "playlist-editor");
    gtk_widget_set_hexpand(root_, TRUE);
    gtk_widget_set_vexpand(root_, TRUE);
    // External: the form fits the width the page gives it, never asks the window for more.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_EXTERNAL, GTK_POLICY_AUTOMATIC);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(content_), 20);
    gtk_container_add(GTK_CONTAINER(root_), content_);
    rebuild();
}

// The order matters: whatever still has to be written goes out through state_ first, and only then
// are the widgets destroyed.
PlaylistEditor::~PlaylistEditor() {
    sheet_.reset();
    state_.commitName();
    // Pending start edits are written as the pickers go.
    pickers_.clear();
    // The spin buttons' handlers hold plain pointers to the pickers just freed. With the flag set,
    // the "value-changed" and "focus-out-event" handlers return before touching them while the
    // widgets are torn down. The name field's focus handler is held back in the same way.
    rebuilding_ = true;
    // Destroying takes the widget out of its parent and breaks its signal connections; the unref
    // after it drops the reference taken in the constructor.
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

// The new value must be in state_ before the rebuild, as the sections read from there. Widget
// pointers obtained earlier from the accessors are stale after this call.
void PlaylistEditor::update(Playlist playlist) {
    state_.setPlaylist(std::move(playlist));
    rebuild();
}

// Gives null for an id with no tile, such as a wallpaper that is not in the playlist. A pointer
// found here lasts until the next rebuild.
GtkWidget* PlaylistEditor::tile(const Uuid& itemID) const {
    auto found = tiles_.find(itemID);
    return found == tiles_.end() ? nullptr : found->second;
}

GtkWidget* PlaylistEditor::modeButton(PlaylistMode mode) const {
    auto found = modeButtons_.find(mode);
    return found == modeButtons_.end() ? nullptr : found->second;
}

// Gives null for every order while the playlist is not in interval mode, because the order buttons
// are built for that mode alone.
GtkWidget* PlaylistEditor::orderButton(PlaylistOrder order) const {
    auto found = orderButtons_.find(order);
    return found == orderButtons_.end() ? nullptr : found->second;
}

// The editor keeps ownership of the picker. In interval mode the result is null, since pickers_ is
// emptied there.
SlotStartPicker* PlaylistEditor::slotPicker(const Uuid& slotID) const {
    auto found = pickers_.find(slotID);
    return found == pickers_.end() ? nullptr : found->second.get();
}

void PlaylistEditor::showAddSheet() {
    // The flag and the sheet go together: the flag is set before the sheet is made and cleared as
    // soon as the sheet reports that it is closed, slightly before the object itself is deleted.
    state_.isAddingWallpapers = true;
    sheet_ = std::make_unique<AddWallpapersSheet>(model_, state_.playlist(), parent_, [this] {
        state_.isAddingWallpapers = false;
        // Closed from its own handler: it goes once that has returned.
        g_idle_add(
            +[](gpointer data) -> gboolean {
                // Runs from the main loop, when the sheet's handler is no longer on the stack.
                // G_SOURCE_REMOVE makes it run once.
                static_cast<PlaylistEditor*>(data)->sheet_.reset();
                return G_SOURCE_REMOVE;
            },
            this);
    });
}

void PlaylistEditor::rebuild() {
    // Set before the old widgets are removed, because removing a focused field can send it a
    // focus-out event, which would otherwise count as the user leaving the field.
    rebuilding_ = true;
    // Remembered now, as the focus handlers may change the flag while the old field goes and the
    // new one comes.
    const bool nameFocused = state_.isNameFocused;
    views::removeChildren(content_);
    // These containers and intervalChoice_ hold plain pointers to the widgets just removed, so
    // they are emptied before the sections fill them again. pickers_ is left out on purpose:
    // buildRotationSection() decides which pickers stay, so that a start time being edited is not
    // lost on a rebuild.
    tiles_.clear();
    modeButtons_.clear();
    orderButtons_.clear();
    intervalChoice_ = nullptr;
    gtk_box_pack_start(GTK_BOX(content_), buildNameSection(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content_), buildWallpapersSection(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content_), buildRotationSection(), FALSE, FALSE, 0);
    // The choice between synchronous and separate displays is offered for interval rotation only;
    // with time slots the section is absent.
    if (state_.playlist().mode == PlaylistMode::interval)
        gtk_box_pack_start(GTK_BOX(content_), buildDisplaysSection(), FALSE, FALSE, 0);
    views::leaveWheelToScrolling(content_);
    gtk_widget_show_all(content_);
    // The new field is a different widget, so a user who was typing would lose the keyboard
    // without this. Taking the focus selects the whole text of an entry, and the next key would
    // replace it; position -1 puts the cursor at the end and drops the selection.
    if (nameFocused) {
        gtk_widget_grab_focus(GTK_WIDGET(nameField_));
        gtk_editable_set_position(GTK_EDITABLE(nameField_), -1);
    }
    // Puts back the value saved at the start, whatever the focus events in between made of it. The
    // guard is lifted last.
    state_.isNameFocused = nameFocused;
    rebuilding_ = false;
}

// Typing goes into state_.name alone. The name is committed on Enter, on leaving the field, or
// when the editor is destroyed.
GtkWidget* PlaylistEditor::buildNameSection() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    nameField_ = GTK_ENTRY(gtk_entry_new());
    gtk_widget_set_name(GTK_WIDGET(nameField_), "playlist-name");
    // The text comes from state_.name, the draft that the "changed" handler keeps, and not from
    // the playlist itself. It is set before that handler is connected.
    gtk_entry_set_text(nameField_, state_.name.c_str());
    gtk_widget_set_hexpand(GTK_WIDGET(nameField_), TRUE);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), views::makeLabel(tr("名称")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), GTK_WIDGET(nameField_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    GtkEntry* field = nameField_;
    views::onSignal(field, "changed", [this, field] {
        if (!rebuilding_) state_.name = gtk_entry_get_text(field);
    });
    views::onSignal(field, "activate", [this] { state_.commitName(); });
    // Both focus handlers return FALSE so that GtkEntry's own handling still runs, which looks
    // after the cursor and the input method. TRUE would stop it.
    views::onSignalWith<gboolean, GdkEvent*>(field, "focus-in-event",
                                             std::function<gboolean(GdkEvent*)>([this](GdkEvent*) {
                                                 state_.isNameFocused = true;
                                                 return FALSE;
                                             }));
    views::onSignalWith<gboolean, GdkEvent*>(field, "focus-out-event",
                                             std::function<gboolean(GdkEvent*)>([this](GdkEvent*) {
                                                 // Focus lost because the widget is being replaced is
                                                 // no end of editing: nothing is committed, and
                                                 // isNameFocused stays true for rebuild() to act on.
                                                 if (rebuilding_) return FALSE;
                                                 state_.isNameFocused = false;
                                                 state_.commitName();
                                                 return FALSE;
                                             }));
    // The row appears only when usedBy() has something to say; otherwise the field stands alone.
    if (auto used = state_.usedBy()) {
        GtkWidget* usedRow = labelled(tr("正在使用"), dimLabel(*used));
        gtk_widget_set_name(usedRow, "playlist-used-by");
        gtk_box_pack_start(GTK_BOX(box), usedRow, FALSE, FALSE, 0);
    }
    return box;
}

GtkWidget* PlaylistEditor::buildWallpapersSection() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(header), sectionTitle(tr("壁纸")), FALSE, FALSE, 0);
    addButton_ = gtk_button_new_with_label(tr("添加壁纸…").c_str());
    gtk_widget_set_name(addButton_, "playlist-add-wallpapers");
    // Evaluated once per build, so a change in what can be added shows after the next rebuild.
    gtk_widget_set_sensitive(addButton_, state_.canAddWallpapers());
    views::onSignal(addButton_, "clicked", [this] { showAddSheet(); });
    gtk_box_pack_end(GTK_BOX(header), addButton_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);
    const auto wallpapers = state_.wallpapers();
    // An empty playlist gets the explaining text in place of the grid. The early return also
    // leaves out the footer, and tiles_ stays empty.
    if (wallpapers.empty()) {
        gtk_box_pack_start(GTK_BOX(box), dimLabel(PlaylistEditorModel::emptyText()), FALSE, FALSE, 0);
        return box;
    }
    GtkWidget* grid = gtk_flow_box_new();
    gtk_widget_set_name(grid, "playlist-tiles");
    // Tiles are acted on by button, menu and drag, so the flow box's own selection is switched
    // off.
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(grid), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(grid), TRUE);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(grid), 10);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(grid), 10);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(grid), 12);
    gtk_widget_set_margin_top(grid, 4);
    gtk_widget_set_margin_bottom(grid, 4);
    // Index -1 appends, so the tiles stand in the order that state_.wallpapers() gives.
    for (const auto& item : wallpapers) gtk_flow_box_insert(GTK_FLOW_BOX(grid), buildTile(item), -1);
    gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
    if (auto footer = state_.footer()) gtk_box_pack_start(GTK_BOX(box), dimLabel(*footer, true), FALSE, FALSE, 0);
    return box;
}

// Makes one tile that is hover target, drag source and drop target at once. Removal and reordering
// go to model_ and not through state_, and no handler here moves or deletes a tile: the grid
// changes when the form is next rebuilt.
GtkWidget* PlaylistEditor::buildTile(const WallpaperItem& item) {
    // Copied because the handlers run long after `item`, a reference into the caller's local list,
    // has gone. playlistID ties the actions to the playlist this tile was built for.
    const Uuid itemID = item.id, playlistID = state_.playlist().id;
    // An event box has a window of its own to receive pointer events, which a plain GtkBox lacks.
    GtkWidget* tile = gtk_event_box_new();
    gtk_widget_set_name(tile, ("playlist-tile-" + itemID.toString()).c_str());
    gtk_widget_add_events(tile, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_set_halign(frame, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(frame), ThumbnailView::make(model_, item, kTileWidth));
    gtk_container_add(GTK_CONTAINER(overlay), frame);
    // Switches the frame between its resting border of 1px and the 2px border in the theme's
    // selection colour that marks the drop target. It captures the widget pointer by value, so the
    // drag handlers can keep copies of it.
    auto frameBorder = [frame](bool target) {
        views::applyCss(frame, target ? "* { border: 2px solid @theme_selected_bg_color; border-radius: 6px; }"
                                      : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 6px; }");
    };
    frameBorder(false);
    GtkWidget* remove = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_name(remove, "playlist-tile-remove");
    gtk_button_set_relief(GTK_BUTTON(remove), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(remove, tr("从播放列表中移除").c_str());
    atk_object_set_name(gtk_widget_get_accessible(remove), tr("从播放列表中移除").c_str());
    views::applyCss(remove,
                    "* { background-color: alpha(black, 0.55); color: white; border-radius: 12px; "
                    "padding: 0; min-width: 22px; min-height: 22px; }");
    gtk_widget_set_halign(remove, GTK_ALIGN_END);
    gtk_widget_set_valign(remove, GTK_ALIGN_START);
    g_object_set(remove, "margin", 4, nullptr);
    // Keeps the button hidden when rebuild() calls gtk_widget_show_all() on the form; otherwise
    // each tile would show it from the start.
    gtk_widget_set_no_show_all(remove, TRUE);
    views::onSignal(remove, "clicked", [this, itemID, playlistID] { model_.removeItem(itemID, playlistID); });
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), remove);
    gtk_box_pack_start(GTK_BOX(box), overlay, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), makeTileName(item), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(tile), box);

    // The remove button shows while the pointer is over the tile.
    views::onSignalWith<gboolean, GdkEvent*>(tile, "enter-notify-event",
                                             std::function<gboolean(GdkEvent*)>([remove](GdkEvent*) {
                                                 gtk_widget_show(remove);
                                                 return FALSE;
                                             }));
    views::onSignalWith<gboolean, GdkEvent*>(tile, "leave-notify-event",
                                             std::function<gboolean(GdkEvent*)>([remove](GdkEvent* event) {
                                                 // Entering the button inside is no leaving.
                                                 if (event->crossing.detail != GDK_NOTIFY_INFERIOR)
                                                     gtk_widget_hide(remove);
                                                 return FALSE;
                                             }));
    // The context menu, with its one entry.
    views::onSignalWith<gboolean, GdkEvent*>(
        tile, "button-press-event",
        std::function<gboolean(GdkEvent*)>([this, itemID, playlistID](GdkEvent* event) -> gboolean {
            // FALSE passes other presses on, so a press of the primary button can still begin the
            // drag set up below.
            if (event->button.button != GDK_BUTTON_SECONDARY) return FALSE;
            GtkWidget* menu = gtk_menu_new();
            GtkWidget* entry = gtk_menu_item_new_with_label(tr("从播放列表中移除").c_str());
            views::onSignal(entry, "activate", [this, itemID, playlistID] { model_.removeItem(itemID, playlistID); });
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            gtk_widget_show_all(menu);
            gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
            return TRUE;
        }));

    // Drag and drop between tiles carries the wallpaper's id as text.
    GtkTargetEntry plainText{const_cast<gchar*>("text/plain"), 0, 0};
    // Both names stand for text, so either can be agreed on. Flags of 0 set no limit on where the
    // drag comes from, so text from outside the tiles can arrive as well; it counts as a wallpaper
    // id only if dropOnPlaylistTile() accepts it.
    GtkTargetEntry utf8{const_cast<gchar*>("UTF8_STRING"), 0, 0};
    GtkTargetEntry targets[] = {plainText, utf8};
    gtk_drag_source_set(tile, GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_MOVE);
    views::onSignalWith<void, GdkDragContext*>(
        tile, "drag-begin", std::function<void(GdkDragContext*)>([this, item](GdkDragContext* context) {
            // A second thumbnail is made because the one in the frame already has a parent, and a
            // GTK widget can have only one. The popup window gives the preview the toplevel that a
            // drag icon needs.
            GtkWidget* preview = ThumbnailView::make(model_, item, 120);
            GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_container_add(GTK_CONTAINER(window), preview);
            gtk_widget_show_all(window);
            gtk_drag_set_icon_widget(context, window, 0, 0);
        }));
    views::onSignalWith<void, GdkDragContext*, GtkSelectionData*, guint, guint>(
        tile, "drag-data-get",
        std::function<void(GdkDragContext*, GtkSelectionData*, guint, guint)>(
            [itemID](GdkDragContext*, GtkSelectionData* data, guint, guint) {
                gtk_selection_data_set_text(data, itemID.toString().c_str(), -1);
            }));
    // The drop itself is ours to accept or refuse.
    gtk_drag_dest_set(tile, GTK_DEST_DEFAULT_MOTION, targets, 2, GDK_ACTION_MOVE);
    views::onSignalWith<gboolean, GdkDragContext*, gint, gint, guint>(
        tile, "drag-drop",
        std::function<gboolean(GdkDragContext*, gint, gint, guint)>(
            [tile](GdkDragContext* context, gint, gint, guint time) -> gboolean {
                // Looks for a type that both the source and this tile's list offer. Without one,
                // FALSE refuses the drop. Otherwise the data is requested and arrives later, in
                // "drag-data-received".
                GdkAtom target = gtk_drag_dest_find_target(tile, context, nullptr);
                if (target == GDK_NONE) return FALSE;
                gtk_drag_get_data(tile, context, target, time);
                return TRUE;
            }));
    views::onSignalWith<gboolean, GdkDragContext*, gint, gint, guint>(
        tile, "drag-motion",
        std::function<gboolean(GdkDragContext*, gint, gint, guint)>([frameBorder](GdkDragContext*, gint, gint, guint) {
            // Runs again on each movement over the tile. Returning FALSE does not refuse the drag,
            // since the motion default has already given the answer.
            frameBorder(true);
            return FALSE;
        }));
    // GTK sends this signal before a drop too, not just when the pointer moves away, so the border
    // also returns to normal after a successful drop.
    views::onSignalWith<void, GdkDragContext*, guint>(
        tile, "drag-leave",
        std::function<void(GdkDragContext*, guint)>([frameBorder](GdkDragContext*, guint) { frameBorder(false); }));
    views::onSignalWith<void, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint>(
        tile, "drag-data-received",
        std::function<void(GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
            [this, itemID, playlistID](GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time) {
                // Text is null when there is no data or it cannot be read as text. The drop is
                // then refused, and g_free() accepts the null.
                guchar* text = data ? gtk_selection_data_get_text(data) : nullptr;
                const bool accepted =
                    text && dropOnPlaylistTile(model_, reinterpret_cast<const char*>(text), itemID, playlistID);
                g_free(text);
                // Each drag must be finished, refused ones included, or the source would keep
                // waiting. The FALSE says that the source has nothing to delete, although the
                // action is a move: the reordering is done in the model.
                if (context) gtk_drag_finish(context, accepted, FALSE, time);
            }));
    // Recorded for tile(). The map holds one tile per id, so a repeated id would leave the later
    // tile here.
    tiles_[itemID] = tile;
    return tile;
}

// The mode buttons are common to both modes. Below them comes either the interval controls, which
// return early, or one row per time slot.
GtkWidget* PlaylistEditor::buildRotationSection() {
    const Playlist& list = state_.playlist();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    std::vector<std::pair<PlaylistMode, std::string>> modes;
    for (auto mode : allPlaylistModes) modes.emplace_back(mode, displayName(mode));
    gtk_box_pack_start(
        GTK_BOX(box),
        labelled(tr("切换方式"), segmented<PlaylistMode>(modes, list.mode, modeButtons_,
                                                         [this](PlaylistMode mode) { state_.setMode(mode); })),
        FALSE, FALSE, 0);
    if (list.mode == PlaylistMode::interval) {
        // The pickers of a mode that is gone write what is pending.
        pickers_.clear();
        GtkWidget* interval = gtk_combo_box_text_new();
        gtk_widget_set_name(interval, "playlist-interval");
        const auto options = PlaylistEditorModel::intervalOptions(list.interval);
        // Stays 0, the first option, if no option equals the playlist's interval. If the third
        // option matches, index 2 becomes active.
        int active = 0;
        for (std::size_t index = 0; index < options.size(); ++index) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(interval),
                                           PlaylistEditorModel::intervalName(options[index]).c_str());
            if (options[index] == list.interval) active = static_cast<int>(index);
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(interval), active);
        // The handler keeps its own copy of `options`, so the row number still leads to the right
        // interval after this function has returned. The index is -1 when no row is active, and
        // nothing is written then.
        views::onSignal(interval, "changed", [this, interval, options] {
            const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(interval));
            if (index >= 0) state_.setInterval(options[static_cast<std::size_t>(index)]);
        });
        intervalChoice_ = GTK_COMBO_BOX(interval);
        gtk_box_pack_start(GTK_BOX(box), labelled(tr("切换间隔"), interval), FALSE, FALSE, 0);
        std::vector<std::pair<PlaylistOrder, std::string>> orders;
        for (auto order : allPlaylistOrders) orders.emplace_back(order, displayName(order));
        gtk_box_pack_start(
            GTK_BOX(box),
            labelled(tr("顺序"), segmented<PlaylistOrder>(orders, list.order, orderButtons_,
                                                          [this](PlaylistOrder order) { state_.setOrder(order); })),
            FALSE, FALSE, 0);
        gtk_box_pack_start(
            GTK_BOX(box),
            switchRow(tr("视频播完一遍再切"), list.waitForVideoEnd, [this](bool on) { state_.setWaitForVideoEnd(on); }),
            FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box),
                           switchRow(tr("解锁或开机时换一张"), list.advanceOnUnlock,
                                     [this](bool on) { state_.setAdvanceOnUnlock(on); }),
                           FALSE, FALSE, 0);
        return box;
    }
    // Carries over the pickers of slots that still exist. With pickers for A and B and a playlist
    // that now has B and C, B's picker moves to `kept`, A's is destroyed by the clear(), and
    // buildSlotRow() makes a new one for C.
    std::map<Uuid, std::unique_ptr<SlotStartPicker>> kept;
    for (const auto& slot : state_.sortedSlots()) {
        auto found = pickers_.find(slot.id);
        if (found != pickers_.end()) kept[slot.id] = std::move(found->second);
    }
    // Slots gone from the playlist take their pickers with them.
    pickers_.clear();
    pickers_ = std::move(kept);
    for (const auto& slot : state_.sortedSlots()) gtk_box_pack_start(GTK_BOX(box), buildSlotRow(slot), FALSE, FALSE, 0);
    return box;
}

// Builds fresh widgets around a picker that may be older than they are. The widgets feed edits to
// the picker, and the picker's callback writes the start minute into the slot with the same id.
GtkWidget* PlaylistEditor::buildSlotRow(const TimeSlot& slot) {
    const Uuid slotID = slot.id;
    // Indexing creates an empty entry for a slot seen for the first time, which the next check
    // fills. A picker carried over from the last build is used as it is.
    auto& picker = pickers_[slotID];
    if (!picker)
        picker = std::make_unique<SlotStartPicker>(
            model_.scheduler(), slot.startMinute, [this, slotID](std::int64_t minute) {
                state_.updateSlot(slotID, [minute](TimeSlot& edited) { edited.startMinute = minute; });
            });
    picker->setStartMinute(slot.startMinute);
    // The handlers keep this plain pointer. It stays good when rebuild moves the owning unique_ptr
    // from map to map, because the picker object itself does not move.
    SlotStartPicker* start = picker.get();

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_name(row, ("playlist-slot-" + slotID.toString()).c_str());
    GtkWidget* name = views::makeLabel(slot.displayName());
    gtk_widget_set_size_request(name, 56, -1);
    gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);

    // Hours and minutes of the start, as a time of day.
    GtkWidget* time = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    atk_object_set_name(gtk_widget_get_accessible(time), tr("开始时间").c_str());
    // The fields show the picker's minute and not the slot's directly. It counts from midnight:
    // 510 gives 510 / 60 = 8 hours and 510 % 60 = 30 minutes, so 8:30.
    const auto shown = start->shownMinute();
    GtkWidget* hours = gtk_spin_button_new_with_range(0, 23, 1);
    GtkWidget* minutes = gtk_spin_button_new_with_range(0, 59, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(hours), static_cast<double>(shown / 60));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(minutes), static_cast<double>(shown % 60));
    for (GtkWidget* spin : {hours, minutes}) {
        // Stepping past an end comes round to the other one. The two fields do not carry into each
        // other: one step up from 08:59 in the minutes gives 08:00.
        gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(spin), TRUE);
        gtk_orientable_set_orientation(GTK_ORIENTABLE(spin), GTK_ORIENTATION_HORIZONTAL);
        // Writes two digits, so 7 appears as "07". TRUE tells GTK that the text is done; with
        // FALSE it would put its own "7" there.
        views::onSignalWith<gboolean>(spin, "output", std::function<gboolean()>([spin] {
                                          char text[8];
                                          std::snprintf(text, sizeof text, "%02d",
                                                        gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)));
                                          gtk_entry_set_text(GTK_ENTRY(spin), text);
                                          return TRUE;
                                      }));
    }
    gtk_box_pack_start(GTK_BOX(time), hours, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(time), gtk_label_new(":"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(time), minutes, FALSE, FALSE, 0);
    for (GtkWidget* spin : {hours, minutes}) {
        views::onSignal(spin, "value-changed", [this, start, hours, minutes] {
            if (rebuilding_) return;
            // Either field sends the whole time, put together from both: 8 and 30 give 8 * 60 + 30
            // = 510. The ranges of the fields keep the result between 0 and 1439.
            start->edit(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(hours)) * 60 +
                        gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(minutes)));
        });
        views::onSignalWith<gboolean, GdkEvent*>(spin, "focus-in-event",
                                                 std::function<gboolean(GdkEvent*)>([start](GdkEvent*) {
                                                     start->isFocused = true;
                                                     return FALSE;
                                                 }));
        views::onSignalWith<gboolean, GdkEvent*>(spin, "focus-out-event",
                                                 std::function<gboolean(GdkEvent*)>([this, start](GdkEvent*) {
                                                     // During a rebuild or in the destructor the focus
                                                     // goes because the widget goes, so the picker must
                                                     // not take it as the end of the edit. Otherwise
                                                     // leaving either field commits, also when moving
                                                     // from the hours to the minutes.
                                                     if (rebuilding_) return FALSE;
                                                     start->isFocused = false;
                                                     start->commitEdit();
                                                     return FALSE;
                                                 }));
    }
    gtk_box_pack_start(GTK_BOX(row), time, FALSE, FALSE, 0);

    GtkWidget* choice = gtk_combo_box_text_new();
    const auto choices = state_.slotChoices();
    for (std::size_t index = 0; index < choices.size(); ++index) {
        const auto& entry = choices[index];
        // Each row gets an id by its kind: the fixed one for the separator, the wallpaper's own id
        // if the entry has one, and a blank one for the rest. The handlers below work with these
        // ids and not with row numbers.
        const std::string id = entry.isSeparator ? slotSeparatorID
                               : entry.itemID    ? entry.itemID->toString()
                                                 : std::string();
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), id.c_str(), entry.title.c_str());
    }
    gtk_combo_box_set_row_separator_func(
        GTK_COMBO_BOX(choice),
        [](GtkTreeModel* model, GtkTreeIter* iter, gpointer) -> gboolean {
            // gtk_tree_model_get() hands out a copy of the string, so it has to be freed here. The
            // null check comes first, as a string_view must not be made from null.
            gchar* id = nullptr;
            // GtkComboBoxText keeps the text in column 0 and the id in column 1.
            gtk_tree_model_get(model, iter, 1, &id, -1);
            const bool separator = id && std::string_view(id) == slotSeparatorID;
            g_free(id);
            return separator;
        },
        nullptr, nullptr);
    const auto current = state_.slotChoice(slot);
    // Selected before "changed" is connected, so showing the slot's present choice does not write
    // it back.
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(choice), current ? current->toString().c_str() : "");
    views::onSignal(choice, "changed", [this, choice, slotID] {
        const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(choice));
        // With no active row there is no id, and the slot's wallpaper is cleared.
        const auto itemID = id ? Uuid::fromString(id) : std::nullopt;
        state_.updateSlot(slotID, [itemID](TimeSlot& edited) { edited.itemID = itemID; });
    });
    gtk_box_pack_end(GTK_BOX(row), choice, FALSE, FALSE, 0);
    return row;
}

GtkWidget* PlaylistEditor::buildDisplaysSection() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(box), sectionTitle(tr("多块屏幕")), FALSE, FALSE, 0);
    GtkWidget* together = gtk_radio_button_new_with_label(nullptr, tr("同步切换（所有屏幕同一张）").c_str());
    GtkWidget* apart = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(together), tr("各屏独立").c_str());
    // Set before the handler is connected, so the stored choice is not written back.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state_.playlist().syncDisplays ? together : apart), TRUE);
    // One handler serves both buttons, as they share a group: choosing `apart` switches `together`
    // off, which emits "toggled" here and passes false; choosing `together` passes true.
    views::onSignal(together, "toggled", [this, together] {
        state_.setSyncDisplays(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(together)));
    });
    gtk_box_pack_start(GTK_BOX(box), together, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), apart, FALSE, FALSE, 0);
    return box;
}

}  // namespace vorlith
