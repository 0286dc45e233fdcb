/*
 * Brings the model's services up at launch and takes them down at quit. start() settles the
 * graphics device, conditions and login item before it resolves the playlists and refreshes the
 * displays, because the later steps plan with what the earlier ones set. tearDown() writes out
 * pending saves and then stops audio and renderers.
 */
#include "app/model/AppModel.h"

namespace vorlith {

void AppModel::start() {
    // A device probed already settles here, before anything is planned.
    if (auto probe = std::move(sceneDeviceProbe_)) {
        // A move need not leave the member empty, so it is cleared by hand; a second start() then
        // does not probe again.
        sceneDeviceProbe_ = nullptr;
        probe(weakly([](AppModel& model, bool sceneGPU, bool graphicsDevice) {
            model.settleSceneDevice(sceneGPU, graphicsDevice);
        }));
    }
    startLiveSceneGuard();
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
    if (observeScreenChanges_ && !screenObserver_) {
        screenObserver_ = observeScreenChanges_(weakly([](AppModel& model) { model.refreshDisplays(false); }));
    }
    syncLaunchAtLogin();
    forgetDisplaysSavedEmpty(defaults_);
    auto connected = readDisplays_ ? readDisplays_() : std::vector<DisplayInfo>();
    (void)rotation_->resolve(connected, settings->displays, planner().rotationInputs().playableItems);
    if (!conditions->sessionInactive) rotation_->advanceOnUnlockOrLaunch();
    // Hooked up after resolve() and the launch advance, so on a first start neither recomputes
    // before the displays are refreshed below.
    rotation_->onChange = weakly([](AppModel& model) { model.recompute(); });
    refreshDisplays(false);
    updateChecker_->setAutomaticChecks(settings->autoCheckUpdates);
    weAssetsInstaller_.measure();
    startAnimatedImageDetection();
    // An import that a crash ended may have saved its item but not made its thumbnail.
    importer_->restoreThumbnails(items.get());
    started_ = true;
}

void AppModel::tearDown() {
    systemWallpaper_->restoreAll();
    // A delayed save would be lost with the process, so it is written now.
    if (pendingSave_.isPending()) saveSettings();
    if (weEditor_.hasPendingSave()) weEditor_.save();
    if (audio_->isActive()) {
        audio_->setActive(false);
        if (capabilities_.systemAudioCapture) audio_->stopCapture();
    }
    nowPlaying_->setActive(false);
    manager_->tearDownAll();
    // Only now that every scene has stopped: a quit that hangs on the way leaves them on trial.
    liveSceneGuard_.endTrialsForQuit();
}

void AppModel::syncLaunchAtLogin() {
    if (!launchAtLogin_) return;
    bool enabled = launchAtLogin_->isEnabled();
    // Stopping here when nothing differs spares a save and a recompute at each start.
    if (enabled == settings->launchAtLogin) return;
    auto next = settings.get();
    next.launchAtLogin = enabled;
    settings.set(std::move(next));
    saveSettings();
    recompute();
}

}  // namespace vorlith
