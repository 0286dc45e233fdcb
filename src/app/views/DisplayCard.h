#pragma once

#include "app/views/DisplayCardModel.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vorlith {

// The GTK card of one display over its `DisplayCardModel`: header, content switch, the
// current wallpaper or the playlist section, the settings grid, the status row and, when
// the display shows something with properties, the properties section. Built anew on every
// redraw of the displays panel; the widget belongs to its container.
class DisplayCard {
public:
    struct Hooks {
        // A click anywhere on the card.
        std::function<void()> onSelect = {};
        // The section's header was clicked.
        std::function<void()> onToggleProperties = {};
        // The Wallpaper Engine properties editor for an item, made by the settings views;
        // none leaves the open section without an editor.
        std::function<GtkWidget*(const WallpaperItem&)> makePropertiesEditor = {};
        // A slider is being dragged: the panel must not rebuild the card under it.
        std::function<void(bool dragging)> onDragging = {};
        // The content switch was flipped: the card shows the other side only when redrawn,
        // and picking the playlist side changes nothing the model would announce.
        std::function<void()> onContentSwitch = {};
    };

    static GtkWidget* make(AppModel& model, DisplayCardModel& card, bool isSelected, bool showsProperties,
                           const Hooks& hooks);
};

}  // namespace vorlith
