#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace vorlith {

// The library card of one wallpaper: its thumbnail with the kind, scene and differences
// tags and the displays that show it, outlined when the window's display shows it, and
// its name; a double click shows it on that display, and its menu holds every action on
// the item. The window handles renaming, new playlists, deleting and properties edited
// on a display through the callbacks. The widget belongs to its container.
class WallpaperCard {
public:
    struct Callbacks {
        std::function<void()> onRename = {};
        std::function<void()> onNewPlaylist = {};
        std::function<void()> onDelete = {};
        // The properties of an item shown on a display are edited in that display's card;
        // none: the card edits them in its own popover.
        std::function<void(const AppModel::PropertiesTarget&)> onEditProperties = {};
    };

    // The card's widget, `width` wide; `model` must outlive it.
    static GtkWidget* make(AppModel& model, const WallpaperItem& item, const std::optional<DisplayInfo>& targetDisplay,
                           int width, Callbacks callbacks);
    // The context menu the card opens, for the same arguments; `card` anchors the
    // properties popover.
    static GtkMenu* menu(AppModel& model, const WallpaperItem& item, const std::optional<DisplayInfo>& targetDisplay,
                         const Callbacks& callbacks, GtkWidget* card = nullptr);
    static GtkMenu* menu(AppModel& model, const WallpaperItem& item, const Callbacks& callbacks) {
        return menu(model, item, std::nullopt, callbacks);
    }
    // Whether the card is outlined as showing on the window's display.
    static bool isOutlined(GtkWidget* card);
    // Opens a link the way the card's menu does (the scene issue report).
    static void openLink(const std::string& address);
};

}  // namespace vorlith
