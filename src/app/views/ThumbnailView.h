#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace vorlith {

// An item's picture in a 16:9 box: its thumbnail filling the box, or a symbol of its
// kind while it has none (or for an empty slot). Thumbnails are read and decoded off
// the main thread and kept in the model's one cache, so a thumbnail already seen shows
// in the first frame and no file is read twice while it is cached.
class ThumbnailView {
public:
    // A new widget `width` wide, owned by its container; `model` must outlive it.
    static GtkWidget* make(AppModel& model, const std::optional<WallpaperItem>& item, int width);
    // Whether the widget shows a thumbnail now (else the kind's symbol).
    static bool showsThumbnail(GtkWidget* view);

    // The cached image of `id`, or reads and decodes `file` in the background, caching it
    // with the file's size as its cost. `done` runs on the main thread with the image, or
    // null when the file is missing or does not decode; not at all once `cancel` fired.
    static void load(ThumbnailCache& cache, const Uuid& id, const std::filesystem::path& file, GCancellable* cancel,
                     std::function<void(ThumbnailCache::Image)> done);
};

// The name under a tile's thumbnail: as stored, small, on one line, cut in the middle.
GtkWidget* makeTileName(const WallpaperItem& item);

}  // namespace vorlith
