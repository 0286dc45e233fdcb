#include "app/model/LibraryItemEditor.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vorlith {

namespace {

constexpr std::string_view kRenameFailedTitle = "无法重命名壁纸";
constexpr std::string_view kDeleteFailedTitle = "无法删除壁纸";

bool refersTo(const Playlist& list, const Uuid& itemID) {
    return std::find(list.itemIDs.begin(), list.itemIDs.end(), itemID) != list.itemIDs.end() ||
           std::any_of(list.timeSlots.begin(), list.timeSlots.end(),
                       [&](const TimeSlot& slot) { return slot.itemID == itemID; });
}

}  // namespace

LibraryItemEditor::LibraryItemEditor(Dependencies dependencies)
    : scheduler_(dependencies.scheduler),
      paths_(std::move(dependencies.paths)),
      library_(dependencies.library),
      playlists_(dependencies.playlists),
      revealFile_(std::move(dependencies.revealFile)),
      isWritingStill_(std::move(dependencies.isWritingStill)),
      letGo_(std::move(dependencies.letGo)),
      onPlaylistsChange_(std::move(dependencies.onPlaylistsChange)),
      onPlaylistsRestored_(std::move(dependencies.onPlaylistsRestored)),
      onLibraryChange_(std::move(dependencies.onLibraryChange)),
      onItemGone_(std::move(dependencies.onItemGone)),
      showAlert_(std::move(dependencies.showAlert)),
      log_(std::move(dependencies.log)) {}

void LibraryItemEditor::rename(const WallpaperItem& item, std::string_view name) {
    const auto newName = platform::trimmed(name, platform::kUnicodeWhiteSpace);
    if (newName.empty()) return;
    auto stored = library_.item(item.id);
    if (!stored || stored->name == newName) return;
    stored->name = std::string(newName);
    try {
        library_.update(*stored);
    } catch (const std::exception& error) {
        if (showAlert_) showAlert_(kRenameFailedTitle, error);
    }
    // Either way the library's items are shown as the store holds them.
    if (onLibraryChange_) onLibraryChange_();
}

void LibraryItemEditor::deleteItems(const std::vector<WallpaperItem>& list) {
    // A copy: each delete replaces what the views list, which may be what `list` refers to.
    const auto toDelete = list;
    for (const auto& item : toDelete) deleteItem(item);
}

void LibraryItemEditor::deleteItem(const WallpaperItem& item) {
    const Uuid itemID = item.id;
    // A delete of this item already waits for its still writes.
    if (pendingDeletes_.contains(itemID)) return;

    // The references go first, so that nothing shows the item when its files go.
    std::vector<Playlist> snapshot;
    for (const auto& list : playlists_.playlists()) {
        if (refersTo(list, itemID)) snapshot.push_back(list);
    }
    try {
        playlists_.removeItemEverywhere(itemID);
    } catch (const std::exception& error) {
        log_.error("Could not remove a wallpaper from playlists: {}", error.what());
    }
    if (onPlaylistsChange_) onPlaylistsChange_();
    if (letGo_) letGo_(itemID);

    removeDeletedItem(itemID, std::move(snapshot), kStillWriteChecks);
}

void LibraryItemEditor::removeDeletedItem(const Uuid& itemID, std::vector<Playlist> snapshot, int checksLeft) {
    pendingDeletes_.erase(itemID);
    // A still being written lands in the item's folder: deleting the folder meanwhile would
    // fail on the file that appears in it. Writes of other items do not touch this folder.
    if (isWritingStill_ && isWritingStill_(itemID)) {
        if (checksLeft > 0) {
            pendingDeletes_.emplace(
                itemID, scheduler_.after(kStillWriteCheckInterval,
                                         lifetime_.wrap([this, itemID, snapshot = std::move(snapshot), checksLeft] {
                                             removeDeletedItem(itemID, snapshot, checksLeft - 1);
                                         })));
            return;
        }
        log_.error("Deleting wallpaper {} while a still is still being written into its folder", itemID.toString());
    }

    try {
        library_.remove(itemID);
    } catch (const std::exception& error) {
        // Only a refused library write leaves the item in place; it goes back where it was.
        if (library_.item(itemID)) restorePlaylistMemberships(snapshot);
        if (showAlert_) showAlert_(kDeleteFailedTitle, error);
    }
    if (!library_.item(itemID) && onItemGone_) onItemGone_(itemID);
    if (onLibraryChange_) onLibraryChange_();
}

void LibraryItemEditor::restorePlaylistMemberships(const std::vector<Playlist>& snapshot) {
    for (const auto& before : snapshot) {
        auto current = playlists_.playlist(before.id);
        if (!current) continue;
        current->itemIDs = before.itemIDs;
        current->timeSlots = before.timeSlots;
        try {
            playlists_.update(*current);
        } catch (const std::exception& error) {
            log_.error("Could not put a wallpaper back into a playlist: {}", error.what());
        }
    }
    if (snapshot.empty()) return;
    if (onPlaylistsChange_) onPlaylistsChange_();
    if (onPlaylistsRestored_) onPlaylistsRestored_();
}

std::filesystem::path LibraryItemEditor::revealedPath(const WallpaperItem& item) const {
    if (auto entry = library_.entryURL(item)) {
        if (const auto* file = std::get_if<std::filesystem::path>(&*entry)) return *file;
    }
    // A web address or an entry that would lead outside the item's folder: the folder.
    return paths_.itemDirectory(item.id);
}

void LibraryItemEditor::reveal(const WallpaperItem& item) {
    if (revealFile_) revealFile_(revealedPath(item));
}

}  // namespace vorlith
