#include "app/systemwallpaper/DesktopDisplay.h"
#include "app/systemwallpaper/SystemWallpaperSync.h"

namespace vorlith {

std::optional<std::filesystem::path> SystemWallpaperSync::currentPicture(const DisplayInfo& display) {
    return backend_->desktopImageURL(desktopDisplay(display));
}

void SystemWallpaperSync::restoreAll() {
    reapplyTask_.cancel();
    std::vector<std::string> synced;
    for (const auto& [displayID, signature] : signatures_) synced.push_back(displayID);
    for (const auto& displayID : synced) stopSync(displayID);
    if (handedOff_) return;
    if (writingStore_) {
        log().notice(
            "Quitting while the system wallpaper store is written; a restore through it is taken up at the next launch");
        return;
    }
    // Without a store this system can edit, the desktop-picture call is the one channel.
    const auto displays = displays_;
    for (const auto& [displayID, display] : displays) restore(display);
}

bool SystemWallpaperSync::startStoreRestore() {
    // Restores through the store need its agent control, which only a system whose store
    // the sync may edit has.
    return false;
}

std::int64_t SystemWallpaperSync::leftoverStillCount() const { return 0; }

void SystemWallpaperSync::removeLeftoverStills(std::function<void(bool)> done) {
    // No store control: nothing can be replaced through the store.
    scheduler_.post([done = std::move(done)] { done(false); });
}

void SystemWallpaperSync::restore(const DisplayInfo& display) {
    auto found = state_.displays.find(display.id);
    if (found == state_.displays.end()) return;
    const SystemWallpaperState::Record record = found->second;

    std::optional<OriginalWallpaper> original;
    if (record.original) {
        std::error_code missing;
        if (std::filesystem::exists(record.original->url, missing)) original = record.original;
    }
    const auto current = currentPicture(display);
    const bool showsStill = current && isStill(*current);
    const bool leaveAlone = (current && !showsStill) || (!current && !record.still);
    if (!leaveAlone) {
        if (!original) {
            if (record.originalProvider) {
                log().notice(
                    "Original system wallpaper of {} is a {} wallpaper the system API can't set; keeping the "
                    "still",
                    display.id, *record.originalProvider);
            } else {
                log().notice("Original system wallpaper of {} is unknown or gone ({}); keeping the still", display.id,
                             record.original ? record.original->url.string() : std::string("nil"));
            }
        } else {
            try {
                backend_->setDesktopImageURL(original->url, desktopDisplay(display), original->options());
            } catch (const std::exception& error) {
                log().error("Could not restore the system wallpaper of {}: {}", display.id, error.what());
                return;
            }
            if (record.originalProvider) {
                log().notice(
                    "Original system wallpaper of {} is a {} wallpaper the system API can't set; put back {} "
                    "instead",
                    display.id, *record.originalProvider, original->url);
            }
        }
    }
    state_.displays.erase(display.id);
    saveState();
    if (original) restoredOriginals_[display.id] = *original;
    auto& kept = keptStills_[display.id];
    if (record.still) kept.insert(*record.still);
    if (showsStill) kept.insert(current->filename().string());
    if (kept.empty()) keptStills_.erase(display.id);
}

std::optional<SystemWallpaperState::Record> SystemWallpaperSync::firstRecord(const DisplayInfo& display) {
    const auto current = currentPicture(display);
    if (!current) return std::nullopt;
    SystemWallpaperState::Record record;
    if (!isStill(*current)) {
        record.original = OriginalWallpaper(*current, backend_->desktopImageOptions(desktopDisplay(display)));
        return record;
    }
    if (auto restored = restoredOriginals_.find(display.id); restored != restoredOriginals_.end()) {
        record.original = restored->second;
    } else {
        record = originalFromSnapshot(display);
    }
    const std::string name = current->filename().string();
    if (name.starts_with(display.id + "-")) record.still = name;
    return record;
}

bool SystemWallpaperSync::isRecorded(const std::string& still) const {
    for (const auto& [displayID, record] : state_.displays) {
        if (record.still == still) return true;
    }
    return false;
}

void SystemWallpaperSync::saveState() {
    try {
        state_.save(stateFile_);
    } catch (const std::exception& error) {
        log().error("Can't save {}: {}", stateFile_, error.what());
    }
}

}  // namespace vorlith
