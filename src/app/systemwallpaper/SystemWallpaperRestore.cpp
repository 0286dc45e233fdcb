/*
 * Puts the original system wallpaper back and remembers it before the first still replaces it.
 * There are two routes: rewriting the system's wallpaper store, which reaches every Space, and
 * setting the picture of each display through the backend. A store restore runs directly when
 * quitting or on a worker otherwise; both end in finishStoreRestore, which goes through the
 * displays and then runs the work that had to wait. The flag writingStore_ keeps store writes
 * apart, and progress is saved in the state file so that a later launch can carry on. Leftover
 * stills in the store are replaced by a separate write.
 */
#include "app/systemwallpaper/DesktopDisplay.h"
#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/files/AtomicFile.h"

#include <exception>

namespace vorlith {

std::optional<std::filesystem::path> SystemWallpaperSync::currentPicture(const DisplayInfo& display) {
    return backend_->desktopImageURL(desktopDisplay(display));
}

// Syncing stops first, so no new still is set while originals are put back. After a hand-off the
// pictures are left as they are.
void SystemWallpaperSync::restoreAll() {
    reapplyTask_.cancel();
    std::vector<std::string> synced;
    // The IDs are copied first, so stopSync may change signatures_ without disturbing the loop.
    for (const auto& [displayID, signature] : signatures_) synced.push_back(displayID);
    for (const auto& displayID : synced) stopSync(displayID);
    if (handedOff_) return;
    if (writingStore_) {
        log().notice(
            "Quitting while the system wallpaper store is written; a restore through it is taken up at the next launch");
        return;
    }
    if (storeControl_) {
        if (auto restore = storeRestore(); restore && (restore->needed || state_.restorePending)) {
            // The mark is saved before the write begins, so a launch after an interrupted write
            // knows that a restore is due.
            markRestorePending();
            const auto now = scheduler_.clock().continuousNow();
            // The store is not written during the window that follows the start of a power-off.
            // Once the window has passed with the program still running, the write is allowed
            // again.
            if (!powerOffStart_ || now - *powerOffStart_ >= powerOffWindow_) {
                std::exception_ptr failure;
                try {
                    // The commit runs on the calling thread, so it has ended before restoreAll
                    // returns.
                    storeControl_->commit(restore->restored, restore->current, "restore");
                } catch (...) {
                    failure = std::current_exception();
                }
                // Finishing restores each display itself.
                finishStoreRestore(failure);
                return;
            }
            log().notice(
                "Logging out or shutting down: restoring pictures on the current Space through the system API, the "
                "rest at the next launch");
            const auto displays = displays_;
            // These originals can't be set through the system API. Without a record, restore()
            // returns at once for them, and the pending mark leaves them to the store restore at
            // the next launch.
            for (const auto& [displayID, display] : displays) {
                if (originalFromSnapshot(display).originalProvider) state_.displays.erase(displayID);
            }
            saveState();
        }
    }
    const auto displays = displays_;
    for (const auto& [displayID, display] : displays) restore(display);
}

// Works out the store's restored content without writing it. No value means there is nothing to
// write or no way to do so: no store control, too many failures, no usable snapshot, an unreadable
// store or no difference.
std::optional<SystemWallpaperSync::StoreRestore> SystemWallpaperSync::storeRestore() {
    if (!storeControl_) return std::nullopt;
    if (state_.storeRestoreFailures && *state_.storeRestoreFailures >= kStoreRestoreFailureLimit) return std::nullopt;
    const auto snapshotBytes = trustedSnapshotBytes();
    if (!snapshotBytes) return std::nullopt;
    StoreRestore result;
    PlistDictionary merged;
    std::vector<WallpaperIndex::NodePath> paths;
    try {
        const PlistDictionary snapshot = PlistValue::dictionary(*snapshotBytes);
        result.current = platform::readFile(storeControl_->transaction().store());
        const PlistDictionary current = PlistValue::dictionary(result.current);
        // The predicate picks nodes that show a file from the stills directory, so the merge can
        // tell them from wallpapers chosen since.
        merged = WallpaperIndex::mergingOriginal(snapshot, current, WallpaperIndex::showsFile(directory_));
        paths = WallpaperIndex::changedPaths(current, merged);
        if (paths.empty()) return std::nullopt;
        result.restored = PlistValue::binary(Plist(merged));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The system API is enough only if each changed node is an image, at most one Space is touched
    // and a still is showing now. Changes under Spaces/A and Spaces/B give two names and need the
    // store, while two changes under Spaces/A give one. A node without a readable choice counts as
    // not an image.
    bool allImages = true;
    std::set<std::string> spaces;
    for (const auto& path : paths) {
        const PlistDictionary* node = WallpaperIndex::node(path, merged);
        const auto choice = node ? WallpaperIndex::desktopChoice(*node) : std::nullopt;
        if (!choice || choice->provider != WallpaperIndex::imageProvider) allImages = false;
        if (path.components.size() >= 2 && path.components.front() == "Spaces") spaces.insert(path.components[1]);
    }
    result.needed = !allImages || spaces.size() >= 2 || !showsStillNow();
    return result;
}

// A display whose picture can't be read is skipped. The answer false makes storeRestore treat the
// store as needed, because the stills are then somewhere other than on the current desktops.
bool SystemWallpaperSync::showsStillNow() {
    // Through the injected backend and display list, so a simulated desktop answers too.
    if (!connectedDisplays_) return false;
    for (const auto& display : connectedDisplays_()) {
        std::optional<std::filesystem::path> current;
        try {
            current = currentPicture(display);
        } catch (const std::exception&) {
            continue;
        }
        if (current && isStill(*current)) return true;
    }
    return false;
}

// An existing mark keeps its time, so it tells when the restore first became due.
void SystemWallpaperSync::markRestorePending() {
    if (state_.restorePending) return;
    state_.restorePending = scheduler_.clock().wallNow();
    saveState();
}

// Returns true only if a write was started on a worker; the result then arrives in
// finishStoreRestore.
bool SystemWallpaperSync::startStoreRestore() {
    if (!storeControl_) return false;
    auto restore = storeRestore();
    if (!restore) {
        if (!state_.restorePending) return false;
        log().notice("Nothing left to restore through the system wallpaper store");
        state_.restorePending.reset();
        saveState();
        return false;
    }
    // When the system API would do and no earlier restore is due, the store is left alone.
    if (!restore->needed && !state_.restorePending) return false;
    std::vector<std::string> synced;
    for (const auto& [displayID, signature] : signatures_) synced.push_back(displayID);
    for (const auto& displayID : synced) stopSync(displayID);
    markRestorePending();
    // Both flags are set before the worker starts: writingStore_ turns other store writes away,
    // and storeRestoreRunning_ makes removeLeftoverStills wait.
    writingStore_ = true;
    storeRestoreRunning_ = true;
    const WallpaperAgentControl control = *storeControl_;
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [control, restore = std::move(*restore)] { control.commit(restore.restored, restore.current, "restore"); },
        lifetime_.wrap([this](platform::BackgroundResult<void>& result) { finishStoreRestore(result.error()); }));
    return true;
}

// A null error means success. The flags are cleared first because the waiting calls at the end
// refuse to write while writingStore_ is set.
void SystemWallpaperSync::finishStoreRestore(std::exception_ptr error) {
    writingStore_ = false;
    storeRestoreRunning_ = false;
    if (error) {
        // Counts failures in a row, since a success resets the number. With a limit of 3, the
        // first two failures leave the restore pending; the third drops the mark, and storeRestore
        // then gives no value.
        const std::int64_t failures = state_.storeRestoreFailures.value_or(0) + 1;
        state_.storeRestoreFailures = failures;
        std::string description;
        try {
            // An exception_ptr can only be read by throwing it again; the second handler takes
            // types that don't derive from std::exception.
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            description = failure.what();
        } catch (...) {
            description = "unknown error";
        }
        if (failures < kStoreRestoreFailureLimit) {
            log().error(
                "Could not restore the system wallpaper through its store ({}); restoring the current Space through "
                "the system API, the rest at the next launch",
                description);
        } else {
            state_.restorePending.reset();
            log().error(
                "Could not restore the system wallpaper through its store ({}), {} times in a row; restoring the "
                "current Space through the system API, and no longer through the store until the leftover stills are "
                "replaced in Settings",
                description, kStoreRestoreFailureLimit);
        }
    } else {
        log().notice("Restored the system wallpaper of every Space and display through its store");
        state_.restorePending.reset();
        state_.storeRestoreFailures.reset();
        // The snapshot is the source of the originals, so it goes only when the store refers to no
        // still any more. An unreadable store gives no value and keeps it.
        if (auto referenced = referencedStills(); referenced && referenced->empty()) deleteSnapshot();
    }
    saveState();
    const auto displays = displays_;
    // Runs after success too: where the store has already put the original back, restore() changes
    // no picture, drops the record and notes the still for deletion. After a failure it sets the
    // picture itself.
    for (const auto& [displayID, display] : displays) restore(display);
    if (onStoreWritten) onStoreWritten();
    // The member is emptied before the call, so an update that is deferred again during it is not
    // lost. The waiting list below is handled the same way.
    if (auto deferred = std::exchange(deferredUpdate_, std::nullopt))
        update(deferred->playbacks, deferred->enabled, deferred->handedOff);
    auto waiting = std::exchange(afterStoreRestore_, {});
    for (auto& next : waiting) next();
}

std::optional<PlistDictionary> SystemWallpaperSync::trustedSnapshot() const {
    const auto bytes = trustedSnapshotBytes();
    if (!bytes) return std::nullopt;
    try {
        return PlistValue::dictionary(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Finds the nodes that show a file from the stills directory. Without a snapshot, stills named in
// the records are left out because the sync still accounts for them; with one, no name is exempt.
std::vector<WallpaperIndex::NodePath> SystemWallpaperSync::leftoverPaths(const PlistDictionary& store,
                                                                         bool withSnapshot) const {
    const auto ours = WallpaperIndex::showsFile(directory_);
    std::set<std::string> keptNames;
    if (!withSnapshot) {
        for (const auto& [displayID, record] : state_.displays)
            if (record.still) keptNames.insert(*record.still);
    }
    const auto kept = WallpaperIndex::showsFile(directory_, keptNames);
    std::vector<WallpaperIndex::NodePath> paths;
    for (const auto& path : WallpaperIndex::targetPaths(store)) {
        const PlistDictionary* node = WallpaperIndex::node(path, store);
        if (ours(node) && !kept(node)) paths.push_back(path);
    }
    return paths;
}

std::int64_t SystemWallpaperSync::leftoverStillCount() const {
    if (!storeControl_) return 0;
    PlistDictionary store;
    try {
        store = PlistValue::dictionary(platform::readFile(storeControl_->transaction().store()));
    } catch (const std::exception&) {
        return 0;
    }
    // Counts what a store restore would leave behind, so the merge is done in memory first. Once
    // the failure limit is reached no such restore will run, and the nodes it would have mended
    // count as well.
    const auto snapshot = trustedSnapshot();
    if (snapshot && state_.storeRestoreFailures.value_or(0) < kStoreRestoreFailureLimit)
        store = WallpaperIndex::mergingOriginal(*snapshot, store, WallpaperIndex::showsFile(directory_));
    return static_cast<std::int64_t>(leftoverPaths(store, snapshot.has_value()).size());
}

void SystemWallpaperSync::removeLeftoverStills(std::function<void(bool)> done) {
    // A running restore is waited for; it never overlaps this write.
    if (storeRestoreRunning_) {
        // finishStoreRestore runs this list after clearing writingStore_, which replaceLeftovers
        // would otherwise answer with false.
        afterStoreRestore_.push_back([this, done = std::move(done)]() mutable { replaceLeftovers(std::move(done)); });
        return;
    }
    replaceLeftovers(std::move(done));
}

// Answers true if the leftovers were replaced or there was nothing to change, and false if the
// store could not be read, built or written, or another write is under way.
void SystemWallpaperSync::replaceLeftovers(std::function<void(bool)> done) {
    // Posting the answer means the callback does not run inside this call. The callback is moved
    // out, so this can be used only once, and each use returns straight away.
    const auto answer = [this, &done](bool result) {
        scheduler_.post([done = std::move(done), result] { done(result); });
    };
    if (writingStore_ || !storeControl_) return answer(false);
    Bytes current;
    PlistDictionary store;
    try {
        current = platform::readFile(storeControl_->transaction().store());
        store = PlistValue::dictionary(current);
    } catch (const std::exception&) {
        return answer(false);
    }
    const auto ours = WallpaperIndex::showsFile(directory_);
    const auto snapshot = trustedSnapshot();
    // Originals from the snapshot go in first, so only nodes it can't mend get the replacement.
    PlistDictionary replaced = snapshot ? WallpaperIndex::mergingOriginal(*snapshot, store, ours) : store;
    const PlistDictionary* systemDefault = WallpaperIndex::node({"SystemDefault"}, replaced);
    // The node is copied because systemDefault points into replaced, which the loop below changes.
    // A default that is itself one of the stills is no use and gives way to a freshly built one.
    const PlistDictionary replacement =
        systemDefault && !ours(systemDefault)
            ? *systemDefault
            : WallpaperIndex::defaultNode(platform::PlistDate::fromTimePoint(scheduler_.clock().wallNow()));
    for (const auto& path : leftoverPaths(replaced, snapshot.has_value()))
        WallpaperIndex::setNode(&replacement, path, replaced);
    if (WallpaperIndex::changedPaths(store, replaced).empty()) return answer(true);
    Bytes bytes;
    try {
        bytes = PlistValue::binary(Plist(replaced));
    } catch (const std::exception&) {
        return answer(false);
    }
    std::vector<std::string> synced;
    for (const auto& [displayID, signature] : signatures_) synced.push_back(displayID);
    for (const auto& displayID : synced) stopSync(displayID);
    writingStore_ = true;
    const WallpaperAgentControl control = *storeControl_;
    const bool usedSnapshot = snapshot.has_value();
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [control, bytes = std::move(bytes), current = std::move(current)] {
            control.commit(bytes, current, "remove leftover stills");
        },
        lifetime_.wrap([this, usedSnapshot, done = std::move(done)](platform::BackgroundResult<void>& result) {
            writingStore_ = false;
            const bool succeeded = result.hasValue();
            if (!succeeded) {
                std::string description = "unknown error";
                try {
                    // Called for its exception: value() on a failed result throws the stored
                    // error, whose text goes into the log.
                    result.value();
                } catch (const std::exception& error) {
                    description = error.what();
                } catch (...) {
                }
                log().error("Could not replace the leftover stills in the system wallpaper store: {}", description);
            } else {
                log().notice("Replaced the leftover stills in the system wallpaper store");
                deleteSnapshot();
                // With a snapshot the originals are already back in the store, so the records are
                // spent. Without one the recorded stills were left in place, and restore() still
                // needs their records.
                if (usedSnapshot) {
                    state_.displays.clear();
                    restoredOriginals_.clear();
                }
                state_.restorePending.reset();
                state_.storeRestoreFailures.reset();
                saveState();
            }
            if (onStoreWritten) onStoreWritten();
            if (auto deferred = std::exchange(deferredUpdate_, std::nullopt))
                update(deferred->playbacks, deferred->enabled, deferred->handedOff);
            done(succeeded);
        }));
}

// Puts back one display's original through the system API and drops its record. Without a record
// it does nothing, so a second call has no effect.
void SystemWallpaperSync::restore(const DisplayInfo& display) {
    auto found = state_.displays.find(display.id);
    if (found == state_.displays.end()) return;
    // A copy, because the entry is erased before the last use.
    const SystemWallpaperState::Record record = found->second;

    std::optional<OriginalWallpaper> original;
    if (record.original) {
        std::error_code missing;
        if (std::filesystem::exists(record.original->url, missing)) original = record.original;
    }
    const auto current = currentPicture(display);
    const bool showsStill = current && isStill(*current);
    // A picture that is not one of the stills was chosen by someone else and stays. If the picture
    // can't be read, the original is set only when the record says that a still was put up.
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
                // Returning here keeps the record, so a later restore can try again.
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
    // If syncing starts again while the still is on the desktop, firstRecord takes the original
    // from here, since the desktop no longer tells it.
    if (original) restoredOriginals_[display.id] = *original;
    auto& kept = keptStills_[display.id];
    if (record.still) kept.insert(*record.still);
    // The still on the desktop can differ from the recorded one, so both names are kept for
    // deletion. deleteUnusedStills spares them while they are shown.
    if (showsStill) kept.insert(current->filename().string());
    if (kept.empty()) keptStills_.erase(display.id);
}

// Notes what to restore before the first still is set. No value means the current picture can't be
// read, and setStill then does not sync the display.
std::optional<SystemWallpaperState::Record> SystemWallpaperSync::firstRecord(const DisplayInfo& display) {
    const auto current = currentPicture(display);
    if (!current) return std::nullopt;
    SystemWallpaperState::Record record;
    if (!isStill(*current)) {
        record.original = OriginalWallpaper(*current, backend_->desktopImageOptions(desktopDisplay(display)));
        return record;
    }
    // The desktop already shows a still, which must never be recorded as the original. The
    // original comes from the last restore in this run, or else from the snapshot.
    if (auto restored = restoredOriginals_.find(display.id); restored != restoredOriginals_.end()) {
        record.original = restored->second;
    } else {
        record = originalFromSnapshot(display);
    }
    const std::string name = current->filename().string();
    // The dash ends the ID: for display "37", "37-0a1b2c3d.jpg" matches but "371-0a1b2c3d.jpg"
    // does not. A still made for another display is not recorded as this one's.
    if (name.starts_with(display.id + "-")) record.still = name;
    return record;
}

bool SystemWallpaperSync::isRecorded(const std::string& still) const {
    for (const auto& [displayID, record] : state_.displays) {
        if (record.still == still) return true;
    }
    return false;
}

// A failed save is logged and not passed on, so callers continue with the state in memory.
void SystemWallpaperSync::saveState() {
    try {
        state_.save(stateFile_);
    } catch (const std::exception& error) {
        log().error("Can't save {}: {}", stateFile_, error.what());
    }
}

}  // namespace vorlith
