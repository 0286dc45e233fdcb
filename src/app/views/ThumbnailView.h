#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <optional>

namespace vorlith {

// An item's thumbnail filling a 16:9 frame `width` wide, cut at the sides or the top and
// bottom, with rounded corners; a faint frame without an item or before it has one.
GtkWidget* makeThumbnailView(AppModel& model, const std::optional<WallpaperItem>& item, int width);

// The name under a tile's thumbnail: as stored, small, on one line, cut in the middle.
GtkWidget* makeTileName(const WallpaperItem& item);

}  // namespace vorlith
