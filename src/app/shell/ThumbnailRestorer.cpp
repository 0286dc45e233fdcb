#include "app/shell/ThumbnailRestorer.h"

#include "core/import/FolderInspection.h"
#include "core/we/WEProject.h"
#include "platform/base/BuildInfo.h"

#include <variant>

namespace vorlith {

namespace fs = std::filesystem;

ThumbnailRestorer::ThumbnailRestorer(LibraryStore& library, const AppPaths& paths, ThumbnailMaker& maker)
    : library_(library), paths_(paths), maker_(maker), log_(buildinfo::bundleIdentifier, "Import") {}

std::optional<ThumbnailRestorer::Source> ThumbnailRestorer::sourceOf(const WallpaperItem& item,
                                                                     const LibraryStore& library) {
    // Only what the library would play: a file inside the item's own folder, or its address.
    const auto entry = library.entryURL(item);
    if (!entry) return std::nullopt;
    if (const auto* address = std::get_if<std::string>(&*entry)) return Source{*address, std::nullopt};
    const fs::path file = std::get<fs::path>(*entry);
    Source source{file.string(), std::nullopt};
    // A Wallpaper Engine project names its own preview picture, beside its entry or at the
    // top of the item's folder.
    for (const fs::path& projectFolder : {file.parent_path(), library.paths().itemDirectory(item.id)}) {
        if (auto project = WEProject::load(projectFolder)) {
            source.preview = FolderInspection::previewImage(*project, projectFolder);
            if (source.preview) break;
        }
    }
    return source;
}

void ThumbnailRestorer::restore(const std::vector<WallpaperItem>& items) {
    bool recorded = false;
    for (const auto& item : items) {
        std::error_code error;
        const bool fileThere = fs::is_regular_file(paths_.thumbnailURL(item.id), error);
        if (item.hasThumbnail && fileThere) continue;
        if (!item.hasThumbnail && fileThere) {
            // Made, and the process ended before the library said so.
            record(item.id);
            recorded = true;
            continue;
        }
        queue_.push_back(item);
    }
    if (recorded && onLibraryChanged) onLibraryChanged();
    if (!queue_.empty()) log_.notice("Making {} missing thumbnails again", queue_.size());
    next();
}

void ThumbnailRestorer::next() {
    if (making_ || queue_.empty()) return;
    const WallpaperItem item = std::move(queue_.front());
    queue_.pop_front();
    const auto source = sourceOf(item, library_);
    // An item deleted meanwhile, or one with nothing to make a picture of.
    if (!source || !library_.item(item.id)) {
        next();
        return;
    }
    making_ = true;
    maker_.make(item, source->entry, source->preview, paths_.thumbnailURL(item.id),
                lifetime_.wrap([this, id = item.id](bool written) {
                    making_ = false;
                    if (written) {
                        record(id);
                        if (onLibraryChanged) onLibraryChanged();
                    }
                    next();
                }));
}

void ThumbnailRestorer::record(const Uuid& id) {
    auto stored = library_.item(id);
    if (!stored || stored->hasThumbnail) return;
    stored->hasThumbnail = true;
    try {
        library_.update(*stored);
    } catch (const Error& error) {
        log_.error("Could not record the thumbnail of {}: {}", id.toString(), error.what());
    }
}

}  // namespace vorlith
