/*
 * Builds the playlists page in GTK and keeps it in step with AppModel: a stack shows either an
 * empty state or a sidebar next to an editor. Controls change state_, and update() then rebuilds
 * the rows from it and keeps, replaces or drops the editor. Selection signals raised by that
 * rebuild are ignored through updating_, while a user's selection schedules the update for after
 * the signal. The rename and delete dialogs follow the renaming and deleting values in state_,
 * which closeDialog clears.
 */
#include "app/views/PlaylistsPage.h"

#include "app/views/GtkViewSupport.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

GtkWidget* barButton(const char* icon, const std::string& help) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(button, 22, 22);
    gtk_widget_set_tooltip_text(button, help.c_str());
    // An icon button has no text, so a screen reader needs the help string as its name.
    atk_object_set_name(gtk_widget_get_accessible(button), help.c_str());
    return button;
}

}  // namespace

PlaylistsPage::PlaylistsPage(AppModel& model, std::optional<Uuid>& selection, GtkWindow* parent)
    : model_(model), state_(model, selection), parent_(parent) {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Turns the floating reference into one the page owns, so the root outlives its removal from a
    // parent. The destructor gives it back.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "playlists-page");
    stack_ = GTK_STACK(gtk_stack_new());
    emptyState_ = buildEmptyState();
    gtk_stack_add_named(stack_, emptyState_, "empty");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), buildSidebar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
    detail_ = GTK_STACK(gtk_stack_new());
    // The editor fills all the page leaves beside the sidebar.
    gtk_widget_set_hexpand(GTK_WIDGET(detail_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(detail_), TRUE);
    GtkWidget* none = gtk_label_new(tr("选择一个播放列表").c_str());
    views::addClass(none, "dim-label");
    gtk_stack_add_named(detail_, none, "none");
    gtk_box_pack_start(GTK_BOX(row), GTK_WIDGET(detail_), TRUE, TRUE, 0);
    gtk_stack_add_named(stack_, row, "content");
    gtk_box_pack_start(GTK_BOX(root_), GTK_WIDGET(stack_), TRUE, TRUE, 0);
    // Must come before update(): a GtkStack only switches to a child that is itself visible.
    gtk_widget_show_all(root_);
    // Settles the selection first, so that update() draws the right row and editor.
    state_.playlistsChanged();
    update();
}

PlaylistsPage::~PlaylistsPage() {
    // The dialog is a window of its own, not a child of root_, and its callbacks point to this
    // page, so it has to go first.
    closeDialog();
    // Goes while the stack that holds its widget still exists.
    editor_.reset();
    // Destroying takes the tree apart together with handlers that capture this; the unref then
    // drops the page's own reference.
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

void PlaylistsPage::shown() {
    // A remembered selection may name no playlist any more, so it is repaired before the page is
    // drawn from it.
    state_.selectFirstIfNeeded();
    update();
}

GtkWidget* PlaylistsPage::buildEmptyState() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_container_set_border_width(GTK_CONTAINER(box), 32);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    GtkWidget* symbol = gtk_image_new_from_icon_name("view-list-symbolic", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(symbol), 48);
    views::addClass(symbol, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), symbol, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(tr("还没有播放列表").c_str());
    views::applyCss(title, "* { font-size: larger; }");
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    GtkWidget* text =
        gtk_label_new(tr("把几张壁纸放进一个列表，按间隔自动轮换，或者按早上、白天、傍晚、夜里切换。").c_str());
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    // Wrapping alone leaves the label's natural width at the full line; this limit is what makes
    // it break.
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    views::addClass(text, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(tr("新建播放列表").c_str());
    gtk_widget_set_name(button, "playlists-empty-create");
    views::addClass(button, "suggested-action");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(button, 4);
    gtk_widget_set_size_request(button, -1, 36);
    views::onSignal(button, "clicked", [this] {
        // The list is no longer empty after this, so the update that follows switches the stack to
        // the sidebar and editor.
        state_.create();
        update();
    });
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    return box;
}

GtkWidget* PlaylistsPage::buildSidebar() {
    GtkWidget* sidebar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(sidebar, kSidebarWidth, -1);
    // Exactly its width, whatever its rows ask for.
    gtk_widget_set_hexpand(sidebar, FALSE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // With no sideways scrolling, the rows' minimum width would push the sidebar wider, so
    // buildRow keeps the name's width small.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_widget_set_name(GTK_WIDGET(list_), "playlists-list");
    views::addClass(GTK_WIDGET(list_), "navigation-sidebar");
    views::onSignalWith<void, GtkListBoxRow*>(
        list_, "row-selected", std::function<void(GtkListBoxRow*)>([this](GtkListBoxRow* row) {
            // update() removes and reselects rows, which raises this signal too; without the flag
            // a rebuild would schedule another one. The row is null when the selection is merely
            // cleared.
            if (updating_ || !row) return;
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(row), "playlist-id"));
            // A row without an id, or with one that does not parse, leaves the selection as it is.
            if (auto uuid = id ? Uuid::fromString(id) : std::nullopt) {
                state_.selection() = *uuid;
                // Not under the list's own selection handling.
                scheduleUpdate();
            }
        }));
    views::onSignalWith<gboolean, GdkEvent*>(
        list_, "key-press-event", std::function<gboolean(GdkEvent*)>([this](GdkEvent* event) -> gboolean {
            // Both keys delete, as keyboards differ in which one is at hand. Other keys return
            // FALSE so that the list keeps its arrow-key navigation.
            if (event->key.keyval != GDK_KEY_Delete && event->key.keyval != GDK_KEY_BackSpace) return FALSE;
            askDelete();
            return TRUE;
        }));
    gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(list_));
    gtk_box_pack_start(GTK_BOX(sidebar), scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(sidebar), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    g_object_set(bar, "margin-start", 6, "margin-end", 6, "margin-top", 4, "margin-bottom", 4, nullptr);
    createButton_ = barButton("list-add-symbolic", tr("新建播放列表"));
    gtk_widget_set_name(createButton_, "playlists-create");
    views::onSignal(createButton_, "clicked", [this] {
        state_.create();
        update();
    });
    deleteButton_ = barButton("list-remove-symbolic", tr("删除播放列表"));
    gtk_widget_set_name(deleteButton_, "playlists-delete");
    // Goes through askDelete, so the button, the keys and the menu all end in the same
    // confirmation.
    views::onSignal(deleteButton_, "clicked", [this] { askDelete(); });
    gtk_box_pack_start(GTK_BOX(bar), createButton_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), deleteButton_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(sidebar), bar, FALSE, FALSE, 0);
    return sidebar;
}

GtkWidget* PlaylistsPage::buildRow(const PlaylistsPageModel::Row& row) {
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    g_object_set(line, "margin-top", 2, "margin-bottom", 2, "margin-start", 6, "margin-end", 6, nullptr);
    GtkWidget* symbol =
        gtk_image_new_from_icon_name(row.isTimeOfDay ? "alarm-symbolic" : "view-list-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_size_request(symbol, 18, -1);
    views::addClass(symbol, "dim-label");
    gtk_box_pack_start(GTK_BOX(line), symbol, FALSE, FALSE, 0);
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    GtkWidget* name = views::makeLabel(row.name);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    // Asks for about one character, so a long name cannot widen the sidebar; the expand flag then
    // gives the label the room there is, and the middle is cut if that is too little.
    gtk_label_set_max_width_chars(GTK_LABEL(name), 1);
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_pack_start(GTK_BOX(text), name, FALSE, FALSE, 0);
    GtkWidget* detail = views::makeLabel(row.detail);
    views::addClass(detail, "dim-label");
    views::applyCss(detail, "* { font-size: smaller; }");
    gtk_box_pack_start(GTK_BOX(text), detail, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
    if (row.isInUse) {
        GtkWidget* used = gtk_image_new_from_icon_name("video-display-symbolic", GTK_ICON_SIZE_MENU);
        views::addClass(used, "dim-label");
        gtk_widget_set_tooltip_text(used, tr("正在使用").c_str());
        gtk_box_pack_end(GTK_BOX(line), used, FALSE, FALSE, 0);
    }
    GtkWidget* item = gtk_list_box_row_new();
    gtk_widget_set_name(item, ("playlist-row-" + row.id.toString()).c_str());
    // The row owns a copy that g_free releases with it. The string from toString() is a temporary,
    // so its pointer could not be kept.
    g_object_set_data_full(G_OBJECT(item), "playlist-id", g_strdup(row.id.toString().c_str()), g_free);
    gtk_container_add(GTK_CONTAINER(item), line);
    // Copied because the handler outlives row, which belongs to the list update() is looping over.
    const Uuid id = row.id;
    views::onSignalWith<gboolean, GdkEvent*>(
        item, "button-press-event", std::function<gboolean(GdkEvent*)>([this, id](GdkEvent* event) -> gboolean {
            // Other buttons return FALSE so that the list box can still select the row.
            if (event->button.button != GDK_BUTTON_SECONDARY) return FALSE;
            // Looked up at the click, so the menu is built from the current playlist, and none
            // opens if it has been deleted. The selection is not moved to the clicked row.
            if (auto list = model_.playlist(id)) gtk_menu_popup_at_pointer(menu(*list), event);
            return TRUE;
        }));
    return item;
}

GtkMenu* PlaylistsPage::menu(const Playlist& playlist) {
    GtkWidget* menu = gtk_menu_new();
    for (auto& entry : state_.menu(playlist)) {
        if (entry.kind == MenuEntry::Kind::separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.destructive) views::addClass(item, "destructive-action");
        // Copied, since the entries are gone once this function returns and the item is activated
        // later.
        auto action = entry.action;
        views::onSignal(item, "activate", [this, action] {
            // Has to run before the checks below, as it is what sets renaming or deleting. Entries
            // that set neither open no dialog.
            action();
            // The entries that open a dialog set its value; the dialog follows.
            if (state_.renaming)
                showRename();
            else if (state_.deleting)
                askDelete();
        });
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The menu belongs to the page's window while it is shown.
    gtk_menu_attach_to_widget(GTK_MENU(menu), root_, nullptr);
    return GTK_MENU(menu);
}

void PlaylistsPage::update() {
    // Held until the end of the function, because both clearing the list and selecting a row raise
    // row-selected.
    updating_ = true;
    const bool empty = model_.playlists->empty();
    gtk_stack_set_visible_child_name(stack_, empty ? "empty" : "content");
    views::removeChildren(GTK_WIDGET(list_));
    for (const auto& row : state_.rows()) {
        GtkWidget* item = buildRow(row);
        gtk_list_box_insert(list_, item, -1);
        // The old row went with the rebuild, so the selection is put back by id, not by position.
        if (state_.selection() == row.id) gtk_list_box_select_row(list_, GTK_LIST_BOX_ROW(item));
    }
    gtk_widget_show_all(GTK_WIDGET(list_));
    const auto selected = state_.selectedPlaylist();
    // Depends on a playlist being found, not on the selection having a value: an id that names
    // nothing disables the button.
    gtk_widget_set_sensitive(deleteButton_, selected.has_value());
    if (!selected) {
        editor_.reset();
        gtk_stack_set_visible_child_name(detail_, "none");
    } else if (editor_ && editor_->state().playlist().id == selected->id) {
        // The same playlist keeps its editor, so focus and half-typed text survive a refresh of
        // the page.
        editor_->update(*selected);
    } else {
        // Another playlist: the editor starts over (the old one commits what is typed).
        editor_.reset();
        // Made only after the reset, so that the old editor is finished before a second child
        // named "editor" enters the stack.
        editor_ = std::make_unique<PlaylistEditor>(model_, *selected, parent_);
        gtk_stack_add_named(detail_, editor_->widget(), "editor");
        // The new widget has to be visible before the stack can switch to it on the next line.
        gtk_widget_show_all(editor_->widget());
        gtk_stack_set_visible_child_name(detail_, "editor");
    }
    updating_ = false;
}

void PlaylistsPage::scheduleUpdate() { updateSoon_.schedule(); }

void PlaylistsPage::askDelete() {
    // A menu entry has already set deleting, perhaps for a row that is not selected. The keys and
    // the minus button have not, so for them the selection is taken.
    if (!state_.deleting) state_.askDeleteSelected();
    // Still empty when nothing valid is selected, for example on Delete in a list without a
    // selection.
    if (!state_.deleting) return;
    // closeDialog clears deleting along with any earlier dialog, so the value is kept across the
    // call and put back.
    const auto deleting = state_.deleting;
    closeDialog();
    state_.deleting = deleting;
    // The title contains the playlist's name, so it is passed as an argument to "%s"; used as the
    // format itself, a name with a percent sign would be misread.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               state_.deleteTitle().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", state_.deleteMessage().c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* destroy = gtk_dialog_add_button(GTK_DIALOG(dialog), tr("删除").c_str(), GTK_RESPONSE_OK);
    views::addClass(destroy, "destructive-action");
    // confirmDelete works on state_.deleting, which closeDialog clears, so the answer has to be
    // handled before the dialog is closed. Any response other than OK leaves the playlist alone.
    showDialog(GTK_DIALOG(dialog), nullptr, [this](int response) {
        if (response == GTK_RESPONSE_OK) state_.confirmDelete();
    });
}

void PlaylistsPage::showRename() {
    if (!state_.renaming) return;
    // Kept across closeDialog for the same reason as in askDelete. newName needs no such care,
    // since closeDialog does not touch it.
    const auto renaming = state_.renaming;
    closeDialog();
    state_.renaming = renaming;
    auto [dialog, field] = views::makeNameDialog(parent_, tr("重命名播放列表"), state_.newName, tr("重命名"));
    // No text is read from the field here: confirmRename uses newName, which showDialog keeps up
    // to date.
    showDialog(dialog, field, [this](int response) {
        if (response == GTK_RESPONSE_OK) state_.confirmRename();
    });
}

// Shared by both dialogs; field is null for the delete question, which has nothing to type.
void PlaylistsPage::showDialog(GtkDialog* dialog, GtkEntry* field, std::function<void(int response)> answered) {
    dialog_ = dialog;
    dialogField_ = field;
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    // Text from the field is copied into newName through the first callback, the response goes to
    // answered, and the last callback clears the page's dialog state.
    views::presentDialog(
        dialog, field, [this](const std::string& text) { state_.newName = text; }, std::move(answered),
        [this] { closeDialog(); });
}

void PlaylistsPage::closeDialog() {
    // Cleared even when no dialog is open, since a menu entry may have set a value before its
    // dialog was built.
    state_.renaming.reset();
    state_.deleting.reset();
    if (!dialog_) return;
    // dialog_ is emptied before the destroy, because destroying a window can raise signals that
    // lead back here; the nested call then returns early instead of destroying it twice.
    GtkWidget* dialog = GTK_WIDGET(std::exchange(dialog_, nullptr));
    dialogField_ = nullptr;
    gtk_widget_destroy(dialog);
}

}  // namespace vorlith
