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

void AppModel::recompute() {
    // 1–2: the rotations learn which displays are paused, then say what each one shows.
    rotation_->pausedDisplays = pausedDisplayIDs();
    auto resolved = rotation_->resolve(displays.get(), settings->displays, playableItems());
    playlistItemIDs.set(resolved);

    // 3: a property pick survives only while it still says something about its display.
    auto picks = propertiesPicks.get();
    std::erase_if(picks, [&](const auto& entry) {
        const auto& [displayID, pick] = entry;
        auto saved = settings->displays.find(displayID);
        if (saved == settings->displays.end() || saved->second.playlistID != pick.playlistID) return true;
        auto shown = resolved.find(displayID);
        if (shown != resolved.end() && shown->second == pick.itemID) return true;
        auto list = playlist(pick.playlistID);
        return !list || std::find(list->itemIDs.begin(), list->itemIDs.end(), pick.itemID) == list->itemIDs.end();
    });
    propertiesPicks.set(std::move(picks));

    // 4: the next switch of each display that runs a playlist.
    std::map<std::string, Date> nextSwitches;
    const auto& active = rotation_->active();
    for (const auto& display : displays.get()) {
        if (!config(display).playlistID) continue;
        auto rotation = active.find(display.id);
        if (rotation != active.end() && rotation->second.nextSwitch) {
            nextSwitches.emplace(display.id, *rotation->second.nextSwitch);
        }
    }
    nextSwitchDates.set(std::move(nextSwitches));

    // 5–6: coverage polling and idle detection run only when they could pause something.
    systemMonitor_->fullscreen().setPollingEnabled(coverageCanMatter());
    if (idleCanMatter()) {
        systemMonitor_->idle().setLimit(static_cast<double>(settings->idlePauseMinutes) * 60.0);
    } else {
        systemMonitor_->idle().setLimit(std::nullopt);
    }

    // 7: from here on the model's copy of the conditions counts.
    conditions.set(systemMonitor_->conditions());

    // 8–9.
    std::vector<DisplayPlayback> playbacks;
    playbacks.reserve(displays->size());
    for (const auto& display : displays.get()) playbacks.push_back(playback(display));
    logPauseChanges(playbacks);

    // 10: Low Power Mode and heat stop the encoder whatever the pause switches say.
    const auto& now = conditions.get();
    bool canWork = !((settings->pauseOnBattery && now.onBattery) || now.lowPowerMode || now.thermalPressure);
    if (videoVariants_->canWork() != canWork) videoVariants_->setCanWork(canWork);

    // 11–13.
    if (manager_->scenesTakeMouse() != settings->scenesTakeMouse) {
        manager_->setScenesTakeMouse(settings->scenesTakeMouse);
        manager_->refreshCatchers();
    }
    manager_->setMedia(settings->sceneMedia ? nowPlaying_->media() : nullptr);
    manager_->apply(playbacks);

    // 14–15: while the selection is anything but off, the system wallpaper is the extension's.
    bool handedOff = !std::holds_alternative<LockScreenSelectionService::Off>(lockScreenSelection_->status());
    systemWallpaper_->update(playbacks, settings->syncSystemWallpaper, handedOff);
    lockScreen_->update(playbacks, settings.get(), primaryDisplayID());

    // 16–17: what the renderers set up by `apply` want.
    mouseTracker_->setEnabled(manager_->wantsMouseEvents());
    updateAudioCapture();
    updateMediaReading();
}

DisplayPlayback AppModel::playback(const DisplayInfo& display) const {
    DisplayPlayback result;
    result.display = display;
    auto chosen = config(display);
    if (auto item = wallpaper(display)) {
        if (auto entry = library_.entryURL(*item)) {
            result.item = std::move(item);
            result.entryURL = std::move(entry);
        }
    }
    result.scaleMode = chosen.scaleMode;
    result.volume = static_cast<float>(std::clamp(chosen.volume, 0.0, 1.0));
    result.muted = settings->globalMuted || chosen.isMuted;
    result.paused = !PausePolicy::reasons(display.id, settings.get(), conditions.get()).empty();
    if (result.item) {
        const auto& item = *result.item;
        result.liveScene = liveScene(item);
        if (item.kind == WallpaperKind::web || result.liveScene) result.userProperties = weValues(item);
        if (item.staticScene == true && item.kind != WallpaperKind::video) {
            result.liveStill = paths_.liveStillURL(item.id);
        }
    }
    result.sceneMedia = settings->sceneMedia && result.liveScene.has_value();
    result.performance = Performance(settings.get(), display);
    return result;
}

void AppModel::logPauseChanges(const std::vector<DisplayPlayback>& playbacks) {
    std::map<std::string, std::vector<PauseReason>> now;
    for (const auto& playback : playbacks) {
        if (!playback.item) continue;
        now[playback.display.id] = PausePolicy::reasons(playback.display.id, settings.get(), conditions.get());
    }
    for (const auto& [displayID, reasons] : now) {
        auto logged = loggedPauseReasons_.find(displayID);
        if (logged != loggedPauseReasons_.end() && logged->second == reasons) continue;
        log_.notice("Wallpaper on {} {}", displayID, stateText(reasons));
    }
    loggedPauseReasons_ = std::move(now);
}

std::vector<WallpaperItem> AppModel::playableItems() const {
    std::vector<WallpaperItem> result;
    for (const auto& item : library_.items()) {
        if (library_.entryURL(item)) result.push_back(item);
    }
    return result;
}

std::set<std::string, std::less<>> AppModel::pausedDisplayIDs() const {
    // The monitor's own conditions: the model's copy is refreshed only later in recompute.
    std::set<std::string, std::less<>> paused;
    for (const auto& display : displays.get()) {
        if (!PausePolicy::reasons(display.id, settings.get(), systemMonitor_->conditions()).empty()) {
            paused.insert(display.id);
        }
    }
    return paused;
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

bool AppModel::showsMotion(const DisplayInfo& display) const {
    auto item = wallpaper(display);
    if (!item) return false;
    if (item->kind == WallpaperKind::image && !liveScene(*item)) return false;
    return library_.entryURL(*item).has_value();
}

bool AppModel::someMovingDisplayPlaysUnder(const SystemConditions& assumed) const {
    return std::any_of(displays->begin(), displays->end(), [&](const DisplayInfo& display) {
        return showsMotion(display) && PausePolicy::reasons(display.id, settings.get(), assumed).empty();
    });
}

bool AppModel::coverageCanMatter() const {
    if (!settings->pauseOnFullscreen && !settings->pauseOnMaximized) return false;
    auto uncovered = systemMonitor_->conditions();
    uncovered.coveredDisplays.clear();
    uncovered.maximizedDisplays.clear();
    return someMovingDisplayPlaysUnder(uncovered);
}

bool AppModel::idleCanMatter() const {
    if (!settings->pauseWhenIdle) return false;
    auto active = systemMonitor_->conditions();
    active.userIdle = false;
    return someMovingDisplayPlaysUnder(active);
}

}  // namespace vorlith
