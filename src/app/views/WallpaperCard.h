#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace vorlith {

// The library card of one wallpaper: its thumbnail with its kind, its name, a double click
// that shows it on the display the window works on, and a menu of what can be done with
// it. The window hands renaming, new playlists and deleting back to itself through the
// callbacks. The widget belongs to its container.
class WallpaperCard {
public:
    struct Callbacks {
        std::function<void()> onRename;
        std::function<void()> onNewPlaylist;
        std::function<void()> onDelete;
    };

    // The card's widget, `width` wide; `model` must outlive it.
    static GtkWidget* make(AppModel& model, const WallpaperItem& item, const std::optional<DisplayInfo>& targetDisplay,
                           int width, Callbacks callbacks);
    // The context menu the card opens, for the same arguments.
    static GtkMenu* menu(AppModel& model, const WallpaperItem& item, const Callbacks& callbacks);
};

}  // namespace vorlith
