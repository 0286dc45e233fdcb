/*
 * Turns the user's choices into changes of the stored settings, plus whatever else a choice has to
 * touch. Each change runs inside updateSettings, and those for one display go through
 * updateConfig, which finds or creates that display's entry; the flag passed along tells whether
 * saving may wait. Some setters also drop cached stills, retry failed scenes or inform a service,
 * and those that compare old and new values do so before the update. Failures of outside services
 * end in an alert.
 */
#include "app/model/AppModel.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vorlith {

namespace {

// How fast a frame rate may go, to tell a lower one from a higher one.
int ceiling(FrameRate rate) {
    // Used for comparing, not for timing. standard and fps30 are equal here, so switching between
    // them does not count as a change of speed.
    switch (rate) {
        case FrameRate::standard: return 30;
        case FrameRate::fps15: return 15;
        case FrameRate::fps30: return 30;
        case FrameRate::fps60: return 60;
        // Ranks above every fixed rate, so going from display to fps60 counts as lower.
        case FrameRate::display: return INT_MAX;
    }
    return 30;
}

// Gives the qualities an order; the distance between the numbers means nothing. A value outside
// the enumerators ranks as high.
int rank(SceneQuality quality) {
    switch (quality) {
        case SceneQuality::high: return 2;
        case SceneQuality::medium: return 1;
        case SceneQuality::low: return 0;
    }
    return 2;
}

}  // namespace

void AppModel::updateConfig(const std::string& displayID, bool saveAfterDelay,
                            const std::function<void(DisplayConfig&)>& change) {
    const auto& connected = displays.get();
    auto display = std::find_if(connected.begin(), connected.end(),
                                [&](const DisplayInfo& candidate) { return candidate.id == displayID; });
    // An id no connected display has counts as not primary, so its new entry starts muted.
    bool isPrimary = display != connected.end() && display->isPrimary;
    // The lambda holds references to locals and to change, so it relies on updateSettings running
    // it before returning.
    updateSettings(saveAfterDelay, [&](AppSettings& next) {
        // The defaults apply when the display has no entry; an existing one is passed to change as
        // it is.
        auto [entry, inserted] = next.displays.try_emplace(displayID, DisplayConfig::defaults(isPrimary));
        change(entry->second);
    });
}

void AppModel::apply(const WallpaperItem& item, const std::string& displayID) {
    updateConfig(displayID, false, [&](DisplayConfig& config) {
        config.wallpaperID = item.id;
        // Clearing the playlist matters: a display left with both would have two sources for its
        // picture.
        config.playlistID.reset();
    });
}

void AppModel::clearWallpaper(const std::string& displayID) {
    updateConfig(displayID, false, [](DisplayConfig& config) {
        config.wallpaperID.reset();
        config.playlistID.reset();
    });
}

void AppModel::setMuted(bool muted, const std::string& displayID) {
    updateConfig(displayID, false, [muted](DisplayConfig& config) { config.isMuted = muted; });
}

void AppModel::setVolume(double volume, const std::string& displayID) {
    // NaN is not above 0, so it becomes silence rather than reaching the file.
    double limited = volume > 0 ? std::min(volume, 1.0) : 0.0;
    // The flag is true because volume arrives in bursts while it is being adjusted; the save waits
    // and one write covers them.
    updateConfig(displayID, true, [limited](DisplayConfig& config) { config.volume = limited; });
}

void AppModel::setScaleMode(ScaleMode mode, const std::string& displayID) {
    const auto& connected = displays.get();
    auto display = std::find_if(connected.begin(), connected.end(),
                                [&](const DisplayInfo& candidate) { return candidate.id == displayID; });
    // Must run before the update, while config still gives the old mode. Choosing the present mode
    // again keeps the still, and a display that is not connected has no shown wallpaper to look
    // up.
    if (display != connected.end() && config(*display).scaleMode != mode) {
        // The still already written was cut for the old mode.
        if (auto shown = wallpaper(*display)) liveStills_.forget(shown->id);
    }
    updateConfig(displayID, false, [mode](DisplayConfig& config) { config.scaleMode = mode; });
}

void AppModel::applyToAll(const WallpaperItem& item) {
    updateSettings(false, [&](AppSettings& next) {
        for (const auto& display : displays.get()) {
            auto [entry, inserted] = next.displays.try_emplace(display.id, DisplayConfig::defaults(display.isPrimary));
            entry->second.wallpaperID = item.id;
            entry->second.playlistID.reset();
        }
    });
}

void AppModel::togglePause() {
    updateSettings(false, [](AppSettings& next) { next.userPaused = !next.userPaused; });
}

void AppModel::toggleMuteAll() {
    updateSettings(false, [](AppSettings& next) { next.globalMuted = !next.globalMuted; });
}

// Takes a pointer to member, so one method serves the boolean options:
// &AppSettings::pauseOnBattery names the field and on is its new value.
void AppModel::setPauseOption(bool AppSettings::*option, bool on) {
    updateSettings(false, [option, on](AppSettings& next) { next.*option = on; });
}

void AppModel::setIdlePauseMinutes(int minutes) {
    updateSettings(false, [minutes](AppSettings& next) { next.idlePauseMinutes = minutes; });
}

void AppModel::setSyncSystemWallpaper(bool on) {
    updateSettings(false, [on](AppSettings& next) { next.syncSystemWallpaper = on; });
}

void AppModel::setPlayScenesLive(bool on) {
    updateSettings(false, [on](AppSettings& next) { next.playScenesLive = on; });
}

void AppModel::setScenesTakeMouse(bool on) {
    updateSettings(false, [on](AppSettings& next) { next.scenesTakeMouse = on; });
}

void AppModel::setSceneMedia(bool on) {
    if (on) {
        // Access is requested before the setting goes on. Switching off does its clearing first as
        // well, and the setting is saved last in both cases.
        nowPlaying_->requestAccess();
    } else {
        nowPlaying_->forget();
        // A scene that heard a track would keep showing it; a new renderer starts blank.
        manager_->rebuildMediaScenes();
    }
    updateSettings(false, [on](AppSettings& next) { next.sceneMedia = on; });
}

// Compares with the old rate, so this has to come before the update. From display to fps60, 60 is
// below INT_MAX and the failed scenes are cleared; from standard to fps30 both sides are 30 and
// they stay.
void AppModel::setFrameRate(FrameRate rate) {
    // A scene that failed at a higher rate may manage a lower one.
    if (ceiling(rate) < ceiling(settings->frameRate)) failedLiveScenes.set({});
    updateSettings(false, [rate](AppSettings& next) { next.frameRate = rate; });
}

void AppModel::setSceneQuality(SceneQuality quality) {
    // Read once before the update for both tests. High to low is 0 against 2 and clears the failed
    // scenes; medium to high is 2 against 1 and forgets the stills; the same quality does neither.
    auto current = rank(settings->sceneQuality);
    if (rank(quality) < current) failedLiveScenes.set({});
    // Stills written at the lower quality are replaced by sharper ones.
    if (rank(quality) > current) liveStills_.forgetAll();
    updateSettings(false, [quality](AppSettings& next) { next.sceneQuality = quality; });
}

void AppModel::setAutoCheckUpdates(bool on) {
    updateSettings(false, [on](AppSettings& next) { next.autoCheckUpdates = on; });
    updateChecker_->setAutomaticChecks(on);
}

void AppModel::setLaunchAtLogin(bool on) {
    updateSettings(false, [on](AppSettings& next) { next.launchAtLogin = on; });
    // Without a login item service the choice is still stored, but nothing is registered.
    if (!launchAtLogin_) return;
    try {
        launchAtLogin_->setEnabled(on);
    } catch (const std::exception& error) {
        // Copied out because error ends with this catch block, while the posted work runs later.
        // Until then the setting shows what the user asked for.
        std::string message = error.what();
        scheduler_.post(weakly([on, message](AppModel& model) {
            // The setting shows what the desktop will really do at the next login.
            bool enabled = model.launchAtLogin_->isEnabled();
            model.updateSettings(false, [enabled](AppSettings& next) { next.launchAtLogin = enabled; });
            model.showAlert(on ? "无法开启开机自动启动" : "无法关闭开机自动启动", std::runtime_error(message));
        }));
    }
}

void AppModel::removeLeftoverStills() {
    if (isRemovingLeftoverStills.get()) return;
    // Set before the call, so a second request returns at once while the first is running, and a
    // callback that came immediately would still find the flag to clear.
    isRemovingLeftoverStills.set(true);
    systemWallpaper_->removeLeftoverStills(weakly([](AppModel& model, bool ok) {
        // Cleared on success and failure alike, otherwise a failed attempt would block later ones.
        // The count is read afresh afterwards, since some stills may have gone even when ok is
        // false.
        model.isRemovingLeftoverStills.set(false);
        model.recompute();
        model.leftoverStills.set(model.systemWallpaper_->leftoverStillCount());
        if (!ok) {
            model.showAlert(
                "没能换回遗留的静帧",
                std::string_view("部分遗留的静帧可能还在。可以稍后再试，或者在「系统设置 → 墙纸」里重新选一次壁纸。"));
        }
    }));
}

void AppModel::relaunch() {
    if (!relauncher_) return;
    try {
        relauncher_->launch();
    } catch (const std::exception& error) {
        showAlert("无法重新打开 Vorlith", error);
        // Without this return the app would quit with no new process to take its place.
        return;
    }
    // The quit road restores the pictures and flushes the pending saves.
    if (onTerminate) onTerminate();
}

bool AppModel::canRelaunch() const { return relauncher_ && relauncher_->canRelaunch(); }

}  // namespace vorlith
