/*
 * Builds the card of one wallpaper in the library and the menu that a right click on it opens. A
 * card is a snapshot: tags, border and tooltip are read from the model once, so a change shows
 * when the card is built again. Its press handler applies the item on a double click, or builds a
 * menu, attaches it to the window and pops it up, in that order. Entries act on the model or call
 * back to the owner. The handlers hold the model by reference and the item by value, so the model
 * must outlive both widgets. The widget name made from the item's id links a menu to a rebuilt
 * card.
 */
#include "app/views/WallpaperCard.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/TagViews.h"
#include "app/views/ThumbnailView.h"
#include "app/views/WEPropertiesEditorView.h"
#include "platform/i18n/Localization.h"

#include <gio/gio.h>

#include <algorithm>

namespace vorlith {

namespace {

// Appends the entry and returns it, so that a caller can still add a tooltip or a style class; the
// menu owns it from then on.
GtkWidget* menuItem(GtkWidget* menu, const std::string& title, std::function<void()> action, bool enabled = true) {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    gtk_widget_set_sensitive(item, enabled);
    views::onSignal(item, "activate", std::move(action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// The same item gives the same name each time its card is built, which is what lets the menu find
// a card that replaced the one it was opened on.
std::string nameOf(const WallpaperItem& item) { return "wallpaper-card-" + item.id.toString(); }

// The widget named `name` in `root`, `root` included; null when there is none.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
    // Depth first, the widget itself before its children. A widget that was given no name reports
    // its class name, so this comparison has a string in either case.
    if (name == gtk_widget_get_name(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* child = children; child && !found; child = child->next)
        found = findNamed(GTK_WIDGET(child->data), name);
    // GTK hands out a new list whose elements still belong to the container, so the list alone is
    // freed.
    g_list_free(children);
    return found;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// A row of tags at a corner of the thumbnail.
GtkWidget* tagRow(GtkAlign vertical) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    // An overlay stretches a child that fills; aligned to the start and to `vertical`, the row
    // takes no more than its own size at that corner.
    gtk_widget_set_halign(row, GTK_ALIGN_START);
    gtk_widget_set_valign(row, vertical);
    gtk_widget_set_margin_start(row, 6);
    gtk_widget_set_margin_end(row, 6);
    gtk_widget_set_margin_top(row, 6);
    gtk_widget_set_margin_bottom(row, 6);
    return row;
}

}  // namespace

// The test of the scheme is case-sensitive, and another address is dropped without a message. A
// launch that fails is silent too: its error is just released.
void WallpaperCard::openLink(const std::string& address) {
    // Only our own https links come here; GIO hands the address to the desktop's handler
    // as one argument, without a shell.
    if (!address.starts_with("https://")) return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error) && error) g_error_free(error);
}

// Makes a new menu from the model's state at the time of the call and leaves attaching and showing
// it to the caller. `card` may be null; it serves as the place for the popover when the menu is
// attached to no widget.
GtkMenu* WallpaperCard::menu(AppModel& model, const WallpaperItem& item,
                             const std::optional<DisplayInfo>& targetDisplay, const Callbacks& callbacks,
                             GtkWidget* card) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& display : model.displays.get()) {
        // The entry runs long after this loop has moved on, so it captures its own copy of the
        // identifier instead of a reference to `display`.
        const std::string id = display.id;
        menuItem(menu, tr("设为「%@」的壁纸", display.name), [&model, item, id] { model.apply(item, id); });
    }
    menuItem(
        menu, tr("应用到所有显示器"), [&model, item] { model.applyToAll(item); }, !model.displays->empty());
    separator(menu);

    GtkWidget* playlists = gtk_menu_new();
    for (const auto& list : model.playlists.get()) {
        // A playlist that already holds the item stays in the submenu but greyed out. With the
        // item in the first of two lists, only the second can be chosen.
        const bool contains = std::find(list.itemIDs.begin(), list.itemIDs.end(), item.id) != list.itemIDs.end();
        const Uuid listID = list.id;
        menuItem(
            playlists, list.name, [&model, item, listID] { model.addItems({item.id}, listID); }, !contains);
    }
    // Without playlists the submenu would otherwise open with a separator above its single entry.
    if (!model.playlists->empty()) separator(playlists);
    menuItem(playlists, tr("新建播放列表…"), callbacks.onNewPlaylist);
    GtkWidget* addTo = gtk_menu_item_new_with_label(tr("添加到播放列表").c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(addTo), playlists);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), addTo);
    separator(menu);

    if (model.liveSceneHold(item))
        menuItem(menu, tr("再试一次动态播放"), [&model, item] { model.retryLiveScenes(item); });
    // The target display is passed as a preference; the model decides what the properties apply
    // to, and without a target the entry is left out.
    const auto preferred = targetDisplay ? std::optional(targetDisplay->id) : std::nullopt;
    if (auto target = model.propertiesTarget(item, preferred)) {
        // The card the menu opened on may have been built again while the menu was open: the
        // popover goes on the card of the item that is in the window now.
        const std::string cardName = nameOf(item);
        // The place is chosen when the entry runs, because the menu is attached only after this
        // function returns. A display target goes to the owner's callback if there is one.
        // Otherwise the card is looked up by name in the attached window, and nothing opens when
        // the item has no card there any more. `card` is used only for an unattached menu, as the
        // pointer could be stale by then.
        menuItem(menu, tr("壁纸参数…"), [&model, item, target = *target, callbacks, card, menu, cardName] {
            if (std::holds_alternative<AppModel::PropertiesTarget::Display>(target.value) &&
                callbacks.onEditProperties) {
                callbacks.onEditProperties(target);
            } else if (GtkWidget* window = gtk_menu_get_attach_widget(GTK_MENU(menu))) {
                if (GtkWidget* shown = findNamed(window, cardName)) WEPropertiesPopover::open(model, item, shown);
            } else if (card) {
                WEPropertiesPopover::open(model, item, card);
            }
        });
    }
    if (model.canConvertToVideo(item))
        menuItem(menu, tr("转换为视频（更省电）"), [&model, item] { model.convertToVideo(item); });
    if (item.webSource != WebSource::url)
        menuItem(menu, tr("在文件管理器中显示"), [&model, item] { model.revealInFinder(item); });
    if (item.staticScene == true) {
        // The report is put together when the entry is chosen, not each time the menu opens.
        GtkWidget* report =
            menuItem(menu, tr("报告这个场景…"), [&model, item] { openLink(model.sceneIssueReport(item).url()); });
        gtk_widget_set_tooltip_text(
            report, tr("在浏览器里打开一个新的 GitHub 问题，填好了这个场景和这台电脑的信息（不含你的文件），看过再提交")
                        .c_str());
    }
    menuItem(menu, tr("重命名…"), callbacks.onRename);
    separator(menu);
    GtkWidget* remove = menuItem(menu, tr("删除…"), callbacks.onDelete);
    views::addClass(remove, "destructive-action");
    // GTK 3 widgets start hidden. This shows the entries, those of the submenu included, while the
    // menu itself appears at the popup call.
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

// Reads the mark that `make` leaves on a card built with the thick border; a card without it
// yields null.
bool WallpaperCard::isOutlined(GtkWidget* card) { return g_object_get_data(G_OBJECT(card), "on-target") != nullptr; }

// `width` sizes the thumbnail and is the least width of the card. The event box is there because a
// plain box has no window of its own to receive button presses.
GtkWidget* WallpaperCard::make(AppModel& model, const WallpaperItem& item,
                               const std::optional<DisplayInfo>& targetDisplay, int width, Callbacks callbacks) {
    GtkWidget* card = gtk_event_box_new();
    gtk_widget_set_name(card, nameOf(item).c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), ThumbnailView::make(model, item, width));

    GtkWidget* tags = tagRow(GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(tags), TagLabel::make(displayName(item.kind), std::nullopt, true), FALSE, FALSE, 0);
    if (item.staticScene == true) {
        // The scan's result redraws the library; a known scene costs a lookup.
        model.scanKnownDifferences(item, false);
        gtk_box_pack_start(GTK_BOX(tags), SceneTag::make(model.playsLive(item), model.stillReason(item), true), FALSE,
                           FALSE, 0);
        // A null result means there are no differences to tag, and null must not be packed into
        // the row.
        if (GtkWidget* differences = DifferencesTag::make(model.shownDifferences(item), true))
            gtk_box_pack_start(GTK_BOX(tags), differences, FALSE, FALSE, 0);
    }
    // The entry found holds the reason of the failure, which becomes the tooltip of the tag.
    if (auto failed = model.failedWebPages->find(item.id); failed != model.failedWebPages->end()) {
        GtkWidget* still = TagLabel::make(tr("静态画面"), "dialog-warning-symbolic", true);
        gtk_widget_set_name(still, "web-page-failure");
        gtk_widget_set_tooltip_text(still, failed->second.c_str());
        gtk_box_pack_start(GTK_BOX(tags), still, FALSE, FALSE, 0);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), tags);

    const auto shownOn = model.displaysShowing(item);
    // Being shown somewhere is not enough for the outline. An item on display "1" while the target
    // is "2" gets the name tag of "1" but keeps the thin border.
    const bool onTarget = targetDisplay && std::any_of(shownOn.begin(), shownOn.end(), [&](const DisplayInfo& display) {
                              return display.id == targetDisplay->id;
                          });
    if (!shownOn.empty()) {
        GtkWidget* displays = tagRow(GTK_ALIGN_END);
        for (const auto& display : shownOn)
            gtk_box_pack_start(GTK_BOX(displays), TagLabel::make(display.name, "video-display-symbolic", true), FALSE,
                               FALSE, 0);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), displays);
    }
    views::applyCss(overlay, onTarget ? "* { border: 2px solid @theme_selected_bg_color; border-radius: 8px; }"
                                      : "* { border: 1px solid alpha(@theme_fg_color, 0.1); border-radius: 8px; }");
    if (onTarget) g_object_set_data(G_OBJECT(card), "on-target", GINT_TO_POINTER(1));
    gtk_box_pack_start(GTK_BOX(box), overlay, FALSE, FALSE, 0);
    GtkWidget* name = gtk_label_new(item.name.c_str());
    // A label that cannot shorten its text asks for the full width of it, so a long name would
    // make the card wider than `width`.
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_widget_set_margin_start(name, 2);
    gtk_widget_set_margin_end(name, 2);
    gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(card), box);
    gtk_widget_set_size_request(card, width, -1);

    if (targetDisplay) gtk_widget_set_tooltip_text(card, tr("双击设为「%@」的壁纸", targetDisplay->name).c_str());
    views::onSignalWith<gboolean, GdkEventButton*>(
        card, "button-press-event",
        std::function<gboolean(GdkEventButton*)>(
            [&model, item, targetDisplay, callbacks, card](GdkEventButton* event) -> gboolean {
                // GTK sends the plain presses of a double click before this event; those fall
                // through to FALSE below. The double click is consumed even without a target
                // display, where it applies nothing.
                if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
                    if (targetDisplay) model.apply(item, targetDisplay->id);
                    return TRUE;
                }
                if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
                    GtkMenu* popup = menu(model, item, targetDisplay, callbacks, card);
                    // The menu hangs on the card's window, not on the card: the library builds
                    // its cards again whenever the model changes, and GTK unrealizes a menu
                    // whose widget goes, leaving it drawn on the screen, holding the keyboard
                    // and the pointer, and deaf to both. Dismissed, the menu goes, once the
                    // entry chosen has run.
                    gtk_menu_attach_to_widget(popup, gtk_widget_get_toplevel(card), nullptr);
                    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                                         // GTK emits "deactivate" before the "activate" of the
                                         // chosen entry. Destroying the menu right here would take
                                         // the entry and its captured data away first; an idle
                                         // callback runs after both.
                                         g_idle_add(
                                             +[](gpointer shown) -> gboolean {
                                                 gtk_widget_destroy(GTK_WIDGET(shown));
                                                 return G_SOURCE_REMOVE;
                                             },
                                             shell);
                                     }),
                                     nullptr);
                    gtk_menu_popup_at_pointer(popup, reinterpret_cast<GdkEvent*>(event));
                    return TRUE;
                }
                return FALSE;
            }));
    return card;
}

}  // namespace vorlith
