/*
 * Builds the GTK card of one display from the state of its DisplayCardModel. make stacks a header,
 * a switch between single wallpaper and playlist, the matching content, the settings grid, a
 * status row with the clear button and, when the model offers it, the properties section. Controls
 * are filled first and connected afterwards, so that building a card does not write its values
 * back. Their handlers pass changes to the AppModel, the card's model or a hook, and hold the
 * models by reference, so both must outlive the widgets.
 */
#include "app/views/DisplayCard.h"

#include "app/views/DisclosureChevron.h"
#include "app/views/GtkViewSupport.h"
#include "app/views/ThumbnailView.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

constexpr int kThumbnailWidth = 96;

GtkWidget* dimLabel(const std::string& text, bool small = true) {
    GtkWidget* label = views::makeLabel(text, true);
    views::addClass(label, "dim-label");
    if (small) views::applyCss(label, "* { font-size: smaller; }");
    return label;
}

// The icon is aligned to the top, so it stays beside the first line when the text takes several.
GtkWidget* symbolRow(const char* icon, const std::string& text) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    views::addClass(image, "dim-label");
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), dimLabel(text), TRUE, TRUE, 0);
    return row;
}

// A combo box whose entries are ids with titles, ellipsized, showing `active`.
GtkWidget* choiceBox(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& active) {
    GtkWidget* choice = gtk_combo_box_text_new();
    // The combo box creates its text renderer itself, so the way to make it ellipsize is through
    // its list of cells.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(choice));
    for (GList* cell = cells; cell; cell = cell->next)
        if (GTK_IS_CELL_RENDERER_TEXT(cell->data)) g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    g_list_free(cells);
    for (const auto& [id, title] : entries)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(choice), id.c_str(), title.c_str());
    // An id that matches no entry leaves the box without a selection. Callers connect "changed"
    // after this, so the first choice is not reported as a change by the user.
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(choice), active.c_str());
    return choice;
}

// An absent id becomes the empty string, so an entry without an id can still be found and made
// active in choiceBox.
std::string idText(const std::optional<Uuid>& id) { return id ? id->toString() : std::string(); }

// The current-wallpaper row: thumbnail, name and kind, or the placeholder; under a scene,
// what may look different from Wallpaper Engine.
GtkWidget* currentRow(AppModel& model, const std::optional<WallpaperItem>& item, const std::string& placeholder) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    // Packed while still empty, so that the lines added next stand below it although its thumbnail
    // and texts come last.
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    if (auto still = DisplayCardModel::stillLine(model, item)) {
        GtkWidget* line = symbolRow("image-x-generic-symbolic", *still);
        gtk_widget_set_name(line, "display-still-reason");
        gtk_box_pack_start(GTK_BOX(column), line, FALSE, FALSE, 0);
    }
    if (auto notice = DisplayCardModel::differencesNotice(model, item)) {
        GtkWidget* line = symbolRow("dialog-information-symbolic", *notice);
        gtk_widget_set_name(line, "display-differences");
        gtk_box_pack_start(GTK_BOX(column), line, FALSE, FALSE, 0);
    }
    GtkWidget* thumbnail = ThumbnailView::make(model, item, kThumbnailWidth);
    gtk_widget_set_valign(thumbnail, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), thumbnail, FALSE, FALSE, 0);
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
    if (!item) {
        gtk_box_pack_start(GTK_BOX(text), dimLabel(placeholder, false), FALSE, FALSE, 0);
    } else {
        GtkWidget* name = views::makeLabel(item->name, true);
        // The limit of two lines takes effect together with the ellipsizing below, which cuts a
        // longer name.
        gtk_label_set_lines(GTK_LABEL(name), 2);
        gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
        gtk_box_pack_start(GTK_BOX(text), name, FALSE, FALSE, 0);
        GtkWidget* kind = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_box_pack_start(GTK_BOX(kind), dimLabel(displayName(item->kind)), FALSE, FALSE, 0);
        // Other items get no tag. For these, playsLive decides between "动态" and "静态", so an item
        // with staticScene set can still be tagged as live.
        if (item->staticScene == true) {
            GtkWidget* tag = gtk_label_new(tr(model.playsLive(*item) ? "动态" : "静态").c_str());
            views::applyCss(tag,
                            "* { background-color: alpha(@theme_fg_color, 0.08); border-radius: 8px; "
                            "padding: 0 5px; font-size: smaller; }");
            gtk_box_pack_start(GTK_BOX(kind), tag, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(text), kind, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    return column;
}

// Two linked toggle buttons standing for false and true; `picked` gets the new side.
GtkWidget* segments(const std::string& falseTitle, const std::string& trueTitle, bool value,
                    std::function<void(bool)> picked, const std::string& name) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(box, name.c_str());
    views::addClass(box, "linked");
    // A radio button without a group starts out active; the second joins its group, so one of the
    // two is active at a time.
    GtkWidget* first = gtk_radio_button_new_with_label(nullptr, falseTitle.c_str());
    GtkWidget* second = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first), trueTitle.c_str());
    for (GtkWidget* button : {first, second}) {
        gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
        gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    }
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(value ? second : first), TRUE);
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(picked));
    // A switch toggles both buttons, so listening to the second alone gives one call per change,
    // and its state is the new value: true when it went on, false when the first took over.
    views::onSignal(second, "toggled",
                    [second, shared] { (*shared)(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(second))); });
    return box;
}

// Builds the playlist side of the card. The chooser, or a note in its place, comes first. With no
// playlist set, the display's current item and a note follow; with a playlist, its item comes with
// the next-switch text and the button, as far as the model asks for them.
GtkWidget* playlistSection(AppModel& model, DisplayCardModel& card, const std::optional<WallpaperItem>& item) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    if (auto note = card.noPlaylistsNote()) {
        gtk_box_pack_start(GTK_BOX(box), dimLabel(*note, false), FALSE, FALSE, 0);
    } else {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : card.chooserEntries()) entries.emplace_back(idText(entry.id), entry.title);
        GtkWidget* chooser = choiceBox(entries, idText(card.chosenPlaylistID()));
        gtk_widget_set_name(chooser, ("display-playlist-" + card.display().id).c_str());
        views::onSignal(chooser, "changed", [&card, chooser] {
            const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(chooser));
            // The active id is null when nothing is selected, which counts as choosing no
            // playlist.
            card.choosePlaylist(id ? Uuid::fromString(id) : std::nullopt);
        });
        gtk_box_pack_start(GTK_BOX(box), chooser, FALSE, FALSE, 0);
    }
    // Until a playlist is set, the item the display already has stays on view; without an item
    // this part is left out.
    if (card.config().playlistID == std::nullopt && item) {
        gtk_box_pack_start(GTK_BOX(box), currentRow(model, item, ""), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), dimLabel(DisplayCardModel::choosingNote()), FALSE, FALSE, 0);
    }
    if (auto list = card.playlist()) {
        gtk_box_pack_start(GTK_BOX(box), currentRow(model, item, tr("列表里没有可用的壁纸")), FALSE, FALSE, 0);
        if (card.showsSwitchRow()) {
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            if (auto text = card.nextSwitchText(*list, item)) {
                GtkWidget* next = symbolRow("alarm-symbolic", *text);
                gtk_widget_set_name(next, ("display-next-switch-" + card.display().id).c_str());
                gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
            }
            if (card.showsNextButton()) {
                GtkWidget* button = gtk_button_new_with_label(tr("下一张").c_str());
                gtk_widget_set_name(button, ("display-next-" + card.display().id).c_str());
                views::addClass(button, "small-button");
                gtk_widget_set_sensitive(button, card.canShowNext());
                views::onSignal(button, "clicked", [&card] { card.showNext(); });
                // Packed from the end, so the button keeps to the far edge also when there is no
                // text before it.
                gtk_box_pack_end(GTK_BOX(row), button, FALSE, FALSE, 0);
            }
            gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
        }
    }
    return box;
}

// Lays out scale mode, mute and volume, one per grid row with the title in column 0. The values
// come from one copy of the config taken here, and nothing in this function updates a control when
// the config changes later.
GtkWidget* settingsGrid(AppModel& model, DisplayCardModel& card, const DisplayCard::Hooks& hooks) {
    const auto config = card.config();
    const std::string displayID = card.display().id;
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    auto title = [&](const char* text, int row) {
        GtkWidget* label = gtk_label_new(tr(text).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 1);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    };
    title("缩放方式", 0);
    std::vector<std::pair<std::string, std::string>> modes;
    // The enum's number serves as id, so the active id below must be made the same way.
    for (auto mode : allScaleModes) modes.emplace_back(std::to_string(static_cast<int>(mode)), displayName(mode));
    GtkWidget* scale = choiceBox(modes, std::to_string(static_cast<int>(config.scaleMode)));
    gtk_widget_set_name(scale, ("display-scale-" + displayID).c_str());
    gtk_widget_set_halign(scale, GTK_ALIGN_START);
    // Greyed out, not hidden, so all cards keep the same three rows.
    gtk_widget_set_sensitive(scale, !card.allWeb());
    // The handlers run after this function has returned, so they copy displayID and the widget
    // pointer instead of referring to locals.
    views::onSignal(scale, "changed", [&model, scale, displayID] {
        // The index works in place of the id because the entries were added in the order of
        // allScaleModes. It is -1 when nothing is active, which would be out of range.
        const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(scale));
        if (index >= 0) model.setScaleMode(allScaleModes[static_cast<std::size_t>(index)], displayID);
    });
    gtk_grid_attach(GTK_GRID(grid), scale, 1, 0, 1, 1);

    title("静音", 1);
    GtkWidget* mute = gtk_switch_new();
    gtk_widget_set_halign(mute, GTK_ALIGN_START);
    gtk_switch_set_active(GTK_SWITCH(mute), config.isMuted);
    gtk_widget_set_sensitive(mute, !card.silent());
    views::onSignalWith<void, GParamSpec*>(mute, "notify::active",
                                           std::function<void(GParamSpec*)>([&model, mute, displayID](GParamSpec*) {
                                               model.setMuted(gtk_switch_get_active(GTK_SWITCH(mute)), displayID);
                                           }));
    gtk_grid_attach(GTK_GRID(grid), mute, 1, 1, 1, 1);

    title("音量", 2);
    GtkWidget* volume = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.01);
    gtk_widget_set_name(volume, ("display-volume-" + displayID).c_str());
    gtk_scale_set_draw_value(GTK_SCALE(volume), FALSE);
    gtk_widget_set_hexpand(volume, TRUE);
    // The slider runs from 0 to 1 in steps of 0.01, and GTK clamps a value outside that range.
    gtk_range_set_value(GTK_RANGE(volume), config.volume);
    gtk_widget_set_sensitive(volume, !card.silent());
    // Fires for each step of a drag, so one drag can set the volume many times.
    views::onSignal(volume, "value-changed", [&model, volume, displayID] {
        model.setVolume(gtk_range_get_value(GTK_RANGE(volume)), displayID);
    });
    // The hook is optional. It hears true when a mouse button goes down on the slider and false
    // when it is released, so its owner knows the span of a drag; keyboard changes pass without
    // it.
    if (hooks.onDragging) {
        auto dragging = hooks.onDragging;
        views::onSignalWith<gboolean, GdkEvent*>(volume, "button-press-event",
                                                 std::function<gboolean(GdkEvent*)>([dragging](GdkEvent*) {
                                                     dragging(true);
                                                     // FALSE lets the scale handle the press itself; TRUE
                                                     // would stop the event here and the slider would not
                                                     // move.
                                                     return FALSE;
                                                 }));
        views::onSignalWith<gboolean, GdkEvent*>(volume, "button-release-event",
                                                 std::function<gboolean(GdkEvent*)>([dragging](GdkEvent*) {
                                                     dragging(false);
                                                     return FALSE;
                                                 }));
    }
    gtk_grid_attach(GTK_GRID(grid), volume, 1, 2, 1, 1);
    return grid;
}

// Builds the properties section: a separator and a header that are always there and, when
// showsProperties is set, the item picker, the notes and the editor. The open state is kept
// outside, as a click on the header just calls onToggleProperties.
GtkWidget* propertiesSection(DisplayCardModel& card, const DisplayCardModel::PropertiesSection& section,
                             bool showsProperties, const DisplayCard::Hooks& hooks) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_name(box, ("display-properties-" + card.display().id).c_str());
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    GtkWidget* header = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(header), GTK_RELIEF_NONE);
    GtkWidget* label = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // The key holds the display's id, so the chevrons of several cards remember their turns
    // separately.
    gtk_box_pack_start(GTK_BOX(label), DisclosureChevron::make("properties-" + card.display().id, showsProperties),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(label), views::makeHeadline(tr("壁纸参数")), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(header), label);
    if (hooks.onToggleProperties) views::onSignal(header, "clicked", hooks.onToggleProperties);
    gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);
    // Closed, the section ends after its header, and the editor is not even made.
    if (!showsProperties) return box;
    if (!section.choices.empty()) {
        GtkWidget* chooser = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_box_pack_start(GTK_BOX(chooser), views::makeLabel(tr("调哪一张")), FALSE, FALSE, 0);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& choice : section.choices) entries.emplace_back(idText(choice.id), choice.title);
        GtkWidget* picker = choiceBox(entries, section.edited.id.toString());
        views::onSignal(picker, "changed", [&card, picker] {
            const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(picker));
            // A null or unreadable id changes nothing here, unlike in the playlist chooser, where
            // a null id means no playlist.
            if (auto uuid = id ? Uuid::fromString(id) : std::nullopt) card.pickProperties(*uuid);
        });
        gtk_box_pack_start(GTK_BOX(chooser), picker, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), chooser, FALSE, FALSE, 0);
    }
    if (!section.notes.empty()) {
        GtkWidget* notes = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        for (const auto& note : section.notes) gtk_box_pack_start(GTK_BOX(notes), dimLabel(note), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), notes, FALSE, FALSE, 0);
    }
    // Both the hook and the editor it returns may be missing; a null widget must not reach
    // gtk_box_pack_start.
    if (hooks.makePropertiesEditor)
        if (GtkWidget* editor = hooks.makePropertiesEditor(section.edited))
            gtk_box_pack_start(GTK_BOX(box), editor, FALSE, FALSE, 0);
    return box;
}

}  // namespace

// Builds the whole card anew from the model's present state. The frame comes back with a floating
// reference, which the container it is added to takes over. Selection and open state arrive as
// parameters, because the widgets are not reused between builds.
GtkWidget* DisplayCard::make(AppModel& model, DisplayCardModel& card, bool isSelected, bool showsProperties,
                             const Hooks& hooks) {
    card.observeConfig();
    card.scanDifferences();
    const DisplayInfo& display = card.display();
    // Taken once and passed on, so the content below describes one and the same wallpaper.
    const auto item = card.item();
    // The whole card takes the click that selects its display.
    GtkWidget* frame = gtk_event_box_new();
    gtk_widget_set_name(frame, ("display-card-" + display.id).c_str());
    views::applyCss(frame, isSelected ? "* { border: 2px solid @theme_selected_bg_color; border-radius: 10px; "
                                        "background-color: @theme_base_color; }"
                                      : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 10px; "
                                        "background-color: @theme_base_color; }");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* symbol = gtk_image_new_from_icon_name("video-display-symbolic", GTK_ICON_SIZE_MENU);
    views::addClass(symbol, "dim-label");
    gtk_box_pack_start(GTK_BOX(header), symbol, FALSE, FALSE, 0);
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

    gtk_box_pack_start(
        GTK_BOX(box),
        segments(
            DisplayCardModel::contentTitle(false), DisplayCardModel::contentTitle(true), card.showsPlaylist(),
            [&card, redraw = hooks.onContentSwitch](bool playlist) {
                // The model is switched before the redraw hook runs, so a card rebuilt there reads
                // the new side. The hook was copied into the closure, as `hooks` is a reference
                // that may be gone by then.
                card.setShowsPlaylist(playlist);
                if (redraw) redraw();
            },
            "display-content-" + display.id),
        FALSE, FALSE, 0);
    if (card.showsPlaylist())
        gtk_box_pack_start(GTK_BOX(box), playlistSection(model, card, item), FALSE, FALSE, 0);
    else
        gtk_box_pack_start(GTK_BOX(box), currentRow(model, item, tr("未设置（使用系统壁纸）")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), settingsGrid(model, card, hooks), FALSE, FALSE, 0);

    // The status row always holds the clear button; the pause line takes the remaining width when
    // there is one.
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (auto paused = card.pauseLine())
        gtk_box_pack_start(GTK_BOX(status), symbolRow("media-playback-pause-symbolic", *paused), TRUE, TRUE, 0);
    GtkWidget* clear = gtk_button_new_with_label(card.clearTitle().c_str());
    gtk_widget_set_name(clear, ("display-clear-" + display.id).c_str());
    gtk_widget_set_valign(clear, GTK_ALIGN_START);
    gtk_widget_set_sensitive(clear, card.canClear());
    views::onSignal(clear, "clicked", [&card] { card.clear(); });
    gtk_box_pack_end(GTK_BOX(status), clear, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);

    // No section is built when properties() returns nothing, so the card then ends with the status
    // row.
    if (auto section = card.properties())
        gtk_box_pack_start(GTK_BOX(box), propertiesSection(card, *section, showsProperties, hooks), FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(frame), box);
    if (hooks.onSelect) {
        auto select = hooks.onSelect;
        views::onSignalWith<gboolean, GdkEvent*>(frame, "button-press-event",
                                                 std::function<gboolean(GdkEvent*)>([select](GdkEvent*) {
                                                     select();
                                                     // FALSE passes the click on, so selecting the card
                                                     // does not swallow it.
                                                     return FALSE;
                                                 }));
    }
    return frame;
}

}  // namespace vorlith
