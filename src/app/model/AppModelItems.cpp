/*
 * Passes rename, delete and reveal requests on to the item editor, and holds two cleanup steps for
 * a deleted item. One clears it from the displays that show it directly; the other drops what the
 * model and its helpers keep for it in memory and cancels its conversion jobs.
 */
#include "app/model/AppModel.h"

#include <string>
#include <vector>

namespace vorlith {

void AppModel::rename(const WallpaperItem& item, std::string_view name) { itemEditor_.rename(item, name); }

void AppModel::deleteItem(const WallpaperItem& item) { itemEditor_.deleteItem(item); }

void AppModel::deleteItems(const std::vector<WallpaperItem>& list) { itemEditor_.deleteItems(list); }

void AppModel::revealInFinder(const WallpaperItem& item) { itemEditor_.reveal(item); }

void AppModel::letGoOfDeletedItem(const Uuid& itemID) {
    std::vector<std::string> showing;
    for (const auto& [displayID, config] : settings->displays) {
        if (config.wallpaperID == itemID) showing.push_back(displayID);
    }
    // No display names the item directly, so the settings are not saved. The recompute still runs,
    // since a playlist on a display may have lost the item.
    if (showing.empty()) {
        recompute();
        return;
    }
    // Saved at once, and recomputed: the desktop lets go of the item here.
    updateSettings(false, [&](AppSettings& next) {
        for (const auto& displayID : showing) {
            // Looked up with find, because operator[] would add a display that `next` does not
            // have.
            auto entry = next.displays.find(displayID);
            if (entry != next.displays.end()) entry->second.wallpaperID.reset();
        }
    });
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

}  // namespace vorlith
