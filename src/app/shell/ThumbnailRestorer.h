#pragma once

#include "core/import/ThumbnailGenerator.h"
#include "core/models/AppPaths.h"
#include "core/models/LibraryStore.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Makes again the thumbnails a crash kept from being made: an import killed after the
// library was saved leaves an item without one, and nothing else would ever make it. One
// item at a time, in the background; the library learns of each thumbnail made, as after an
// import. An item whose thumbnail cannot be made keeps its placeholder. Main thread only.
class ThumbnailRestorer {
public:
    // `library`, `paths` and `maker` must outlive the restorer.
    ThumbnailRestorer(LibraryStore& library, const AppPaths& paths, ThumbnailMaker& maker);

    // Queues each item that lacks its thumbnail: not marked as having one, or marked with
    // its file gone. A file that is there but was never recorded is only recorded.
    void restore(const std::vector<WallpaperItem>& items);

    std::function<void()> onLibraryChanged;

    // What an item's thumbnail is made from: its entry (a file in its folder, or its web
    // address) and the preview picture its project names. None for an item without either.
    struct Source {
        std::string entry;
        std::optional<std::filesystem::path> preview;
    };
    static std::optional<Source> sourceOf(const WallpaperItem& item, const LibraryStore& library);

private:
    void next();
    void record(const Uuid& id);

    LibraryStore& library_;
    const AppPaths& paths_;
    ThumbnailMaker& maker_;
    std::deque<WallpaperItem> queue_;
    bool making_ = false;
    platform::Logger log_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
