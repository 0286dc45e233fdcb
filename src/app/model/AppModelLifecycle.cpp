#include "app/model/AppModel.h"

namespace vorlith {

void AppModel::start() {
    // The crash guard's start (scenes left on trial become suspected) joins here with the
    // live scenes.
    if (appNapPrevention_ && !appNapPrevention_->isHeld()) {
        appNapPrevention_->begin(platform::kWallpaperActivityOptions, kAppNapReason);
    }
    systemMonitor_->start();
    conditions.set(systemMonitor_->conditions());
    systemWallpaper_->start();
    lockScreen_->deleteUnusedStills();
    videoVariants_->sweep();
    lockScreenSelection_->start(settings->lockScreenLive && capabilities_.lockScreenSelection);
    leftoverStills.set(systemWallpaper_->leftoverStillCount());
    // Screen changes reach the model through the display reader's owner (the shell calls
    // `refreshDisplays(false)` on every RandR change).
    syncLaunchAtLogin();
    forgetDisplaysSavedEmpty(defaults_);
    auto connected = readDisplays_ ? readDisplays_() : std::vector<DisplayInfo>();
    (void)rotation_->resolve(connected, settings->displays, playableItems());
    if (!conditions->sessionInactive) rotation_->advanceOnUnlockOrLaunch();
    rotation_->onChange = weakly([](AppModel& model) { model.recompute(); });
    refreshDisplays(false);
    updateChecker_->setAutomaticChecks(settings->autoCheckUpdates);
}

void AppModel::tearDown() {
    systemWallpaper_->restoreAll();
    if (pendingSave_.isPending()) saveSettings();
    if (audio_->isActive()) {
        audio_->setActive(false);
        if (capabilities_.systemAudioCapture) audio_->stopCapture();
    }
    nowPlaying_->setActive(false);
    manager_->tearDownAll();
}

void AppModel::syncLaunchAtLogin() {
    if (!launchAtLogin_) return;
    bool enabled = launchAtLogin_->isEnabled();
    if (enabled == settings->launchAtLogin) return;
    auto next = settings.get();
    next.launchAtLogin = enabled;
    settings.set(std::move(next));
    saveSettings();
    recompute();
}

}  // namespace vorlith
