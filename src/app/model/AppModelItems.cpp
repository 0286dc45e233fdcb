#include "app/model/AppModel.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>

namespace vorlith {

namespace {

constexpr std::string_view kRenameFailedTitle = "无法重命名壁纸";
constexpr std::string_view kDeleteFailedTitle = "无法删除壁纸";

// How often a delete looks again whether the item's still writes have ended, and how many
// times before it goes on regardless: a write that hangs must not keep the item forever.
constexpr auto kStillWriteCheckInterval = std::chrono::milliseconds(100);
constexpr int kStillWriteChecks = 100;

bool refersTo(const Playlist& list, const Uuid& itemID) {
    return std::find(list.itemIDs.begin(), list.itemIDs.end(), itemID) != list.itemIDs.end() ||
           std::any_of(list.timeSlots.begin(), list.timeSlots.end(),
                       [&](const TimeSlot& slot) { return slot.itemID == itemID; });
}

}  // namespace

void AppModel::rename(const WallpaperItem& item, std::string_view name) {
    const auto newName = platform::trimmed(name, platform::kUnicodeWhiteSpace);
    if (newName.empty()) return;
    auto stored = library_.item(item.id);
    if (!stored || stored->name == newName) return;
    stored->name = std::string(newName);
    try {
        library_.update(*stored);
    } catch (const std::exception& error) {
        showAlert(kRenameFailedTitle, error);
    }
    // Either way `items` shows what the store holds.
    refreshItems();
}

void AppModel::deleteItems(const std::vector<WallpaperItem>& list) {
    // A copy: each delete replaces `items`, which may be what `list` refers to.
    const auto toDelete = list;
    for (const auto& item : toDelete) deleteItem(item);
}

void AppModel::deleteItem(const WallpaperItem& item) {
    const Uuid itemID = item.id;
    // A delete of this item already waits for its still writes.
    if (pendingDeletes_.contains(itemID)) return;

    // The references go first, so that nothing shows the item when its files go.
    std::vector<Playlist> snapshot;
    for (const auto& list : playlistStore_.playlists()) {
        if (refersTo(list, itemID)) snapshot.push_back(list);
    }
    try {
        playlistStore_.removeItemEverywhere(itemID);
    } catch (const std::exception& error) {
        log_.error("Could not remove a wallpaper from playlists: {}", error.what());
    }
    playlists.set(playlistStore_.playlists());

    std::vector<std::string> showing;
    for (const auto& [displayID, config] : settings->displays) {
        if (config.wallpaperID == itemID) showing.push_back(displayID);
    }
    if (showing.empty()) {
        recompute();
    } else {
        // Saved at once, and recomputed: the desktop lets go of the item here.
        updateSettings(false, [&](AppSettings& next) {
            for (const auto& displayID : showing) {
                auto entry = next.displays.find(displayID);
                if (entry != next.displays.end()) entry->second.wallpaperID.reset();
            }
        });
    }

    removeDeletedItem(itemID, std::move(snapshot), kStillWriteChecks);
}

void AppModel::removeDeletedItem(const Uuid& itemID, std::vector<Playlist> snapshot, int checksLeft) {
    pendingDeletes_.erase(itemID);
    // A still being written lands in the item's folder: deleting the folder meanwhile would
    // fail on the file that appears in it. Writes of other items do not touch this folder.
    if (liveStills_.isWriting(itemID)) {
        if (checksLeft > 0) {
            pendingDeletes_.emplace(
                itemID, scheduler_.after(kStillWriteCheckInterval,
                                         weakly([itemID, snapshot = std::move(snapshot), checksLeft](AppModel& model) {
                                             model.removeDeletedItem(itemID, snapshot, checksLeft - 1);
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
        showAlert(kDeleteFailedTitle, error);
    }
    if (library_.item(itemID)) {
        refreshItems();
        return;
    }
    forgetDeletedItem(itemID);
    refreshItems();
}

void AppModel::forgetDeletedItem(const Uuid& itemID) {
    weEditor_.forget(itemID);
    liveScenes_.erase(itemID);

    liveSceneGuard_.forget(itemID);
    liveStills_.forget(itemID);
    if (sceneDifferences->contains(itemID)) {
        auto differences = sceneDifferences.get();
        differences.erase(itemID);
        sceneDifferences.set(std::move(differences));
    }
    livePackages_.erase(itemID);

    // Cancelling may change the job list, so the jobs to cancel are found first.
    std::vector<Uuid> conversions;
    for (const auto& job : importer_->jobs()) {
        if (job.convertedItemID == itemID) conversions.push_back(job.id);
    }
    for (const auto& jobID : conversions) importer_->cancel(jobID);
}

void AppModel::restorePlaylistMemberships(const std::vector<Playlist>& snapshot) {
    for (const auto& before : snapshot) {
        auto current = playlistStore_.playlist(before.id);
        if (!current) continue;
        current->itemIDs = before.itemIDs;
        current->timeSlots = before.timeSlots;
        try {
            playlistStore_.update(*current);
        } catch (const std::exception& error) {
            log_.error("Could not put a wallpaper back into a playlist: {}", error.what());
        }
    }
    if (snapshot.empty()) return;
    playlists.set(playlistStore_.playlists());
    recompute();
}

std::filesystem::path AppModel::revealedPath(const WallpaperItem& item) const {
    if (auto entry = library_.entryURL(item)) {
        if (const auto* file = std::get_if<std::filesystem::path>(&*entry)) return *file;
    }
    // A web address or an entry that would lead outside the item's folder: the folder.
    return paths_.itemDirectory(item.id);
}

void AppModel::revealInFinder(const WallpaperItem& item) {
    if (revealFile_) revealFile_(revealedPath(item));
}

}  // namespace vorlith
