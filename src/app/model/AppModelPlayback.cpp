#include "app/model/AppModel.h"

#include "core/pause/PausePolicy.h"

#include <algorithm>

namespace vorlith {

namespace {

std::string stateText(const std::vector<PauseReason>& reasons) {
    if (reasons.empty()) return "plays";
    std::string text = "paused: ";
    for (std::size_t index = 0; index < reasons.size(); ++index) {
        if (index > 0) text += ", ";
        text += toString(reasons[index]);
    }
    return text;
}

}  // namespace

PlaybackPlanner AppModel::planner() const {
    return PlaybackPlanner(PlaybackState{
        .displays = displays.get(),
        .settings = settings.get(),
        .conditions = systemMonitor_->conditions(),
        .items = items.get(),
        .entries = entries_,
        .paths = paths_,
        .liveScene = [this](const WallpaperItem& item) { return liveScene(item); },
        .userProperties = [this](const WallpaperItem& item) { return weValues(item); },
    });
}

void AppModel::recompute() {
    // The rotations learn which displays are paused, then say what each one shows.
    const auto planning = planner();
    auto inputs = planning.rotationInputs();
    rotation_->pausedDisplays = std::move(inputs.pausedDisplays);
    playlistItemIDs.set(rotation_->resolve(displays.get(), settings->displays, inputs.playableItems));
    auto plan = planning.plan(ResolvedRotations{playlistItemIDs.get(), rotation_->active()}, propertiesPicks.get(),
                              playlists.get());

    propertiesPicks.set(std::move(plan.propertiesPicks));
    nextSwitchDates.set(std::move(plan.nextSwitchDates));
    systemMonitor_->fullscreen().setPollingEnabled(plan.pollsCoverage);
    systemMonitor_->idle().setLimit(plan.idleLimitSeconds);
    // From here on the model's copy of the conditions counts.
    conditions.set(systemMonitor_->conditions());
    logPauseChanges(plan.pauseReasons);
    if (videoVariants_->canWork() != plan.encoderCanWork) videoVariants_->setCanWork(plan.encoderCanWork);

    // The desktop: how scenes take the pointer and what they hear, then the playbacks.
    if (manager_->scenesTakeMouse() != settings->scenesTakeMouse) {
        manager_->setScenesTakeMouse(settings->scenesTakeMouse);
        manager_->refreshCatchers();
    }
    manager_->setMedia(settings->sceneMedia ? nowPlaying_->media() : nullptr);
    manager_->apply(plan.playbacks);
    logStillReasons();

    // The system wallpaper and the lock screen follow the same playbacks. While the
    // selection is anything but off, the system wallpaper is the extension's.
    bool handedOff = lockScreenSelection_->takesOverSystemWallpaper() &&
                     !std::holds_alternative<LockScreenSelectionService::Off>(lockScreenSelection_->status());
    systemWallpaper_->update(plan.playbacks, settings->syncSystemWallpaper, handedOff);
    lockScreen_->update(plan.playbacks, settings.get(), plan.primaryDisplayID);

    // Pointer, audio and media input as the renderers set up by `apply` want them.
    mouseTracker_->setEnabled(manager_->wantsMouseEvents());
    updateAudioCapture();
    updateMediaReading();
}

void AppModel::logPauseChanges(const std::map<std::string, std::vector<PauseReason>>& reasons) {
    for (const auto& [displayID, now] : reasons) {
        auto logged = loggedPauseReasons_.find(displayID);
        if (logged != loggedPauseReasons_.end() && logged->second == now) continue;
        log_.notice("Wallpaper on {} {}", displayID, stateText(now));
    }
    loggedPauseReasons_ = reasons;
}

std::vector<PauseReason> AppModel::activePauseReasons() const {
    std::set<PauseReason> collected;
    for (const auto& display : displays.get()) {
        if (!wallpaper(display)) continue;
        for (auto reason : PausePolicy::reasons(display.id, settings.get(), conditions.get())) {
            collected.insert(reason);
        }
    }
    std::vector<PauseReason> result;
    for (auto reason : allPauseReasons) {
        if (collected.contains(reason)) result.push_back(reason);
    }
    return result;
}

}  // namespace vorlith
