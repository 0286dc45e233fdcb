/*
 * Decides for each display whether to capture a new still, leave the present one or give the
 * user's picture back. `update` is the centre: it compares each display's signature with the last
 * one and starts or stops captures, and on being turned off it tries the store restore first.
 * Space changes come in through a short timer and set the right picture again on the Space now
 * active. While the store is being written, updates are put off and re-applying is skipped; while
 * another owner has the system wallpaper, captures are stopped and nothing is restored here.
 * Everything shares the saved state, so a restore that was cut short can be resumed by the first
 * update of the next run.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/DesktopDisplay.h"
#include "app/systemwallpaper/SystemWallpaperCapture.h"
#include "app/systemwallpaper/SystemWallpaperLog.h"
#include "platform/files/AtomicFile.h"

#include <chrono>

namespace vorlith {

using namespace std::chrono_literals;

namespace {

// A change of user properties, render scale or media waits this long, so that a slider
// being dragged is captured once it rests.
constexpr platform::Duration propertyChangeDelay = 1500ms;
// Space switches in quick succession re-apply once.
constexpr platform::Duration spaceChangeDelay = 300ms;

}  // namespace

// The members are initialised in the order the class declares them: `directory_` comes before
// `stateFile_`, and that before `state_`, which is loaded from it. Keep that order when adding
// fields.
SystemWallpaperSync::SystemWallpaperSync(Setup setup)
    : directory_(setup.paths.systemWallpaperDirectory()),
      stateFile_(directory_ / "state.json"),
      snapshotFile_(directory_ / "Index.before-vorlith.plist"),
      backend_(std::move(setup.backend)),
      captureFrame_(std::move(setup.captureFrame)),
      state_(SystemWallpaperState::load(stateFile_)),
      captureRetryDelays_(std::move(setup.captureRetryDelays)),
      powerOffWindow_(setup.powerOffWindow),
      scheduler_(setup.scheduler),
      workers_(setup.workers),
      connectedDisplays_(std::move(setup.connectedDisplays)),
      spaceChanges_(setup.spaceChanges),
      powerOffs_(setup.powerOffs),
      storeFile_(std::move(setup.storeFile)),
      defaultDesktopPicture_(std::move(setup.defaultDesktopPicture)) {
    // A still name is joined to `directory_` to form a path, so a name that is not of the sync's
    // own form is dropped. The original in the same record is kept.
    for (auto& [displayID, record] : state_.displays) {
        if (record.still && !isStillName(*record.still)) {
            log().error("Ignoring the still {} of {} in state.json: not one of ours", *record.still, displayID);
            record.still.reset();
        }
    }
    // Has to follow the loop above, which can leave a record with nothing in it. A record with
    // only a provider goes too.
    std::erase_if(state_.displays, [](const auto& entry) { return !entry.second.original && !entry.second.still; });
    // Both the store's path and an agent are needed; with just one of them the sync has no store
    // control.
    if (storeFile_ && setup.agent) {
        storeControl_.emplace(std::make_shared<StoreTransaction>(*storeFile_, directory_ / "StoreBackups"),
                              std::move(setup.agent), std::move(setup.agentWaits));
    }
    // Comes after the store control is made, because the store's backups are tidied through it.
    removeLeftovers();
}

// What an earlier process killed inside a write left here is nobody's: our temporary files
// by their exact names, and store backups that no journal entry names once a named one is
// newer. Before this process writes anything.
void SystemWallpaperSync::removeLeftovers() {
    const std::string written[] = {stateFile_.filename().string(), snapshotFile_.filename().string()};
    auto removed = platform::removeTemporaryFiles(directory_, written);
    if (storeControl_) {
        // A failure here is only logged, so that the sync can still be constructed with its store
        // control.
        try {
            auto fromStore = storeControl_->transaction().removeLeftovers();
            removed.insert(removed.end(), fromStore.begin(), fromStore.end());
        } catch (const std::exception& error) {
            log().error("Could not tidy the wallpaper store's backups: {}", error.what());
        }
    }
    if (!removed.empty()) log().notice("Removed {} files left by writes that did not finish", removed.size());
}

// The observers go first, so that no event can schedule a new re-apply after the timer is
// cancelled. Captures are shared objects, so they are told to stop instead of merely being dropped
// from the map.
SystemWallpaperSync::~SystemWallpaperSync() {
    spaceObserver_.reset();
    powerOffObserver_.reset();
    reapplyTask_.cancel();
    for (auto& [displayID, capture] : captures_) capture->cancel();
}

const platform::Logger& SystemWallpaperSync::log() const { return systemWallpaperLog(); }

// An entry can be in the map and already cancelled, so its presence alone is not enough.
bool SystemWallpaperSync::isCapturing(const std::string& displayID) const {
    auto found = captures_.find(displayID);
    return found != captures_.end() && !found->second->cancelled;
}

// `spaceObserver_` doubles as the mark of having started: without a signal an empty subscription
// is stored, so that a second call still returns early.
void SystemWallpaperSync::start() {
    if (spaceObserver_) return;
    deleteOrphanedStills();
    spaceObserver_ = spaceChanges_ ? spaceChanges_->subscribe(lifetime_.wrap([this] { spaceDidChange(); }))
                                   : platform::SystemEventSignal::Subscription();
    powerOffObserver_ = powerOffs_ ? powerOffs_->subscribe(lifetime_.wrap([this] { willPowerOff(); }))
                                   : platform::SystemEventSignal::Subscription();
}

// Takes the full list of playbacks each time, not a change to it: a display that is missing from
// the list is treated as gone.
void SystemWallpaperSync::update(const std::vector<DisplayPlayback>& playbacks, bool enabled, bool handedOff) {
    // There is one slot, so of several updates during a write the last one wins.
    if (writingStore_) {
        deferredUpdate_ = DeferredUpdate{playbacks, enabled, handedOff};
        return;
    }
    handedOff_ = handedOff;
    auto setDisplays = [&] {
        displays_.clear();
        for (const auto& playback : playbacks) displays_.emplace(playback.display.id, playback.display);
    };
    // Returns before `isEnabled_` and `updated_` are touched, so the first update after the
    // hand-over still compares with the state from before it.
    if (handedOff) {
        reapplyTask_.cancel();
        // The names are copied first, since `stopSync` erases from the map being walked.
        std::vector<std::string> synced;
        for (const auto& [displayID, signature] : signatures_) synced.push_back(displayID);
        for (const auto& displayID : synced) stopSync(displayID);
        setDisplays();
        return;
    }
    // Both old values are needed below to recognise the change, so they are read before being
    // overwritten.
    const bool wasEnabled = isEnabled_;
    const bool wasUpdated = updated_;
    updated_ = true;
    isEnabled_ = enabled;
    setDisplays();

    // Only the capture and signature of a disconnected display are dropped here; its saved record
    // stays.
    std::vector<std::string> gone;
    for (const auto& [displayID, signature] : signatures_) {
        if (!displays_.contains(displayID)) gone.push_back(displayID);
    }
    for (const auto& displayID : gone) stopSync(displayID);

    // True on the change from on to off, and on the first update of a run that begins turned off
    // with a restore still pending. A later update that is still off does not start it again.
    if (!enabled && (wasEnabled || (!wasUpdated && state_.restorePending))) {
        // A store restore that starts covers every display, so the loop below is skipped. If none
        // starts, each display is restored there on its own.
        if (startStoreRestore() || playbacks.empty()) return;
    }
    if (playbacks.empty()) return;

    for (const auto& playback : playbacks) {
        const std::string& displayID = playback.display.id;
        auto signature = enabled ? Signature::make(playback) : std::nullopt;
        // No signature means either that the sync is off or that this playback yields none; both
        // give the user's picture back.
        if (!signature) {
            stopSync(displayID);
            restore(playback.display);
            continue;
        }
        auto previous = signatures_.find(displayID);
        if (previous != signatures_.end() && previous->second == *signature) {
            // `erase` returns 1 only if the display was marked, so the retake happens once.
            // Example: a property changes while paused, which marks the display and takes a
            // provisional still; the next update with the same signature but playing takes the
            // final one after 1.5 s.
            if (!playback.paused && pausedPropertyStills_.erase(displayID) > 0) {
                stopSync(displayID);
                // `stopSync` has just erased the signature, so it is stored again before the
                // capture starts.
                signatures_[displayID] = *signature;
                startCapture(playback.display, *signature, false, propertyChangeDelay);
            }
            continue;
        }
        std::optional<platform::Duration> delay;
        // Same wallpaper but another signature means that only its settings changed, so the
        // capture waits 1.5 s. A first or different wallpaper is passed no delay.
        if (previous != signatures_.end() && signature->sameWallpaper(previous->second)) {
            delay = propertyChangeDelay;
            if (playback.paused) {
                pausedPropertyStills_.insert(displayID);
            } else {
                pausedPropertyStills_.erase(displayID);
            }
        } else {
            pausedPropertyStills_.erase(displayID);
        }
        // Ends the capture for the old signature. It also invalidates `previous`, so all
        // comparisons have to come before it.
        stopSync(displayID);
        signatures_[displayID] = *signature;
        startCapture(playback.display, *signature, pausedPropertyStills_.contains(displayID), delay);
    }
}

// The generation goes up even when no capture is listed, and its entry stays, so the number never
// repeats for a display. Do not pass a reference to a key inside `signatures_`: the first line
// erases it and the rest still reads the name.
void SystemWallpaperSync::stopSync(const std::string& displayID) {
    signatures_.erase(displayID);
    ++generations_[displayID];
    if (auto found = captures_.find(displayID); found != captures_.end()) {
        found->second->cancel();
        captures_.erase(found);
    }
}

// Forgets the recorded originals without giving them back, and saves at once so that a later run
// does not restore them either. The snapshot's record is kept.
void SystemWallpaperSync::selectionTookOver() {
    state_.displays.clear();
    restoredOriginals_.clear();
    state_.restorePending.reset();
    state_.storeRestoreFailures.reset();
    saveState();
}

// Each switch replaces the waiting timer: with switches at 0 and 200 ms, the pictures are
// re-applied once, at 500 ms.
void SystemWallpaperSync::spaceDidChange() {
    reapplyTask_ = scheduler_.after(spaceChangeDelay, lifetime_.wrap([this] { reapplyStills(); }));
}

// The desktop calls reach only the active Space, so other Spaces are put right as they are
// visited. The first pass gives back originals, the second sets the stills of synced displays.
void SystemWallpaperSync::reapplyStills() {
    if (writingStore_ || handedOff_) return;
    for (const auto& [displayID, original] : restoredOriginals_) {
        auto display = displays_.find(displayID);
        if (display == displays_.end()) continue;
        auto current = backend_->desktopImageURL(desktopDisplay(display->second));
        // Only one of the sync's stills is replaced; a picture the user has chosen on this Space
        // since then is left alone.
        if (!current || !isStill(*current)) continue;
        try {
            backend_->setDesktopImageURL(original.url, desktopDisplay(display->second), original.options());
        } catch (const std::exception& error) {
            log().error("Could not restore the system wallpaper of {} on this Space: {}", displayID, error.what());
        }
    }
    // Checked only after the first pass, because originals have to be given back when the sync is
    // off too.
    if (!isEnabled_) return;
    for (const auto& [displayID, record] : state_.displays) {
        // Records outlive the sync of a display, so only those with a current signature get their
        // still.
        if (!signatures_.contains(displayID) || !record.still) continue;
        auto display = displays_.find(displayID);
        if (display == displays_.end()) continue;
        const auto still = directory_ / *record.still;
        auto current = backend_->desktopImageURL(desktopDisplay(display->second));
        // Paths are compared in canonical form, so that a symbolic link in one of them does not
        // cause a needless set. If the current picture cannot be read, the still is set anyway.
        if (current) {
            std::error_code ignored;
            if (std::filesystem::weakly_canonical(*current, ignored) ==
                std::filesystem::weakly_canonical(still, ignored))
                continue;
        }
        try {
            backend_->setDesktopImageURL(still, desktopDisplay(display->second), stillOptions());
        } catch (const std::exception& error) {
            log().error("Could not set the system wallpaper of {} on this Space: {}", displayID, error.what());
        }
    }
}

// The time is noted even when handed off, for a later quit to compare with `powerOffWindow_`. The
// restore is only marked here, not carried out.
void SystemWallpaperSync::willPowerOff() {
    powerOffStart_ = scheduler_.clock().continuousNow();
    if (handedOff_) return;
    if (auto restore = storeRestore(); restore && restore->needed) markRestorePending();
}

}  // namespace vorlith
