/*
 * Builds the application's model and connects its services, so that events from the monitors, the
 * wallpaper manager, the importer and the lock screen become changes of the model's observable
 * values or calls to another service. The constructor loads the stores, makes the services in an
 * order that respects what each is built from, and installs the callbacks last. Many events end in
 * recompute once the value they changed has been set. Settings changes take effect in memory at
 * once, while their saving may wait. Callbacks reach the model through weakly or an expiry check,
 * since a service may call after the model has gone.
 */
#include "app/model/AppModel.h"

#include "app/model/LockScreenPublishCheck.h"
#include "platform/base/BuildInfo.h"

#include <algorithm>
#include <chrono>

namespace vorlith {

namespace {

// Without a revealer the result is an empty function, which its receiver can test for. Otherwise
// it keeps the bare pointer, so the revealer must outlive every copy of the function.
std::function<void(const std::filesystem::path&)> revealerFunction(platform::FileRevealer* revealer) {
    if (!revealer) return {};
    return [revealer](const std::filesystem::path& path) { revealer->reveal(path); };
}

}  // namespace

AppModel::AppModel(AppPaths paths, Environment environment)
    : paths_(std::move(paths)),
      scheduler_(environment.scheduler),
      defaults_(environment.defaults),
      alertPresenter_(environment.alertPresenter),
      readDisplays_(std::move(environment.readDisplays)),
      appVersion_(std::move(environment.appVersion)),
      build_(std::move(environment.build)),
      captureSystemAudio_(environment.captureSystemAudio),
      capabilities_(environment.capabilities),
      sceneDeviceProbe_(std::move(environment.sceneDeviceProbe)),
      log_(buildinfo::bundleIdentifier, "AppModel"),
      library_(paths_, scheduler_.clock()),
      settingsStore_(paths_, scheduler_.clock()),
      playlistStore_(paths_, scheduler_.clock()),
      launchAtLogin_(environment.launchAtLogin),
      relauncher_(environment.relauncher),
      appNapPrevention_(environment.appNapPrevention),
      workers_(environment.workers),
      observeScreenChanges_(std::move(environment.observeScreenChanges)),
      liveSceneGuard_(
          {.recordFile = paths_.root / LiveSceneTrials::fileName,
           .build = build_,
           .held = heldLiveScenes,
           .readModifierFlags = std::move(environment.readModifierFlags),
           .holdsApply = [this](const WallpaperItem& item) { return holdsApply(item); },
           .showAlert = [this](std::string_view title, std::string_view message) { showAlert(title, message); },
           .log = log_}),
      liveStills_({.scheduler = scheduler_,
                   .workers = workers_,
                   .paths = paths_,
                   .isInLibrary = [this](const Uuid& itemID) { return library_.item(itemID).has_value(); },
                   .log = log_}),
      weEditor_({.scheduler = scheduler_,
                 .paths = paths_,
                 .library = library_,
                 .revision = weValuesRevision,
                 .picks = propertiesPicks,
                 .playsLive = [this](const WallpaperItem& item) { return playsLive(item); },
                 .onValuesChange = [this](const Uuid& itemID) { weValuesChanged(itemID); },
                 .showAlert = [this](std::string_view title, const std::exception& error) { showAlert(title, error); },
                 .log = log_}),
      weAssetsInstaller_(
          {.scheduler = scheduler_,
           .workers = workers_,
           .paths = paths_,
           .defaults = defaults_,
           .state = weAssets,
           .isCopying = isCopyingWEAssets,
           .bannerDismissed = assetsBannerDismissed,
           .importRuns = [this] { return importer_->runs(); },
           .onInstalled = [this] { weAssetsInstalled(); },
           .onRemoved =
               [this] {
                   rescanKnownDifferences();
                   recompute();
               },
           .showAlert = [this](std::string_view title, std::string_view message) { showAlert(title, message); },
           .showError = [this](std::string_view title, const std::exception& error) { showAlert(title, error); },
           .log = log_}),
      itemEditor_(
          {.scheduler = scheduler_,
           .paths = paths_,
           .library = library_,
           .playlists = playlistStore_,
           .revealFile = revealerFunction(environment.fileRevealer),
           .isWritingStill = [this](const Uuid& itemID) { return liveStills_.isWriting(itemID); },
           .letGo = [this](const Uuid& itemID) { letGoOfDeletedItem(itemID); },
           .onPlaylistsChange = [this] { playlists.set(playlistStore_.playlists()); },
           .onPlaylistsRestored = [this] { recompute(); },
           .onLibraryChange = [this] { refreshItems(); },
           .onItemGone = [this](const Uuid& itemID) { forgetDeletedItem(itemID); },
           .showAlert = [this](std::string_view title, const std::exception& error) { showAlert(title, error); },
           .log = log_}) {
    // The callbacks given to the helpers above hold this, and some use members that are only made
    // below, such as importer_; those must not be called before the member exists.
    auto& services = environment.services;
    // The order is the one the services expect: the monitors first, then the stores are
    // loaded, then the services that work on them.
    mouseTracker_ = services.makeMouseTracker();
    audio_ = services.makeAudioSpectrum();
    language.set(AppLanguage::saved(defaults_));
    nowPlaying_ = services.makeNowPlayingMonitor();
    systemMonitor_ = services.makeSystemMonitor();

    // A failure here or in loading the library is logged and construction goes on, so the
    // application still starts.
    try {
        paths_.ensureDirectories();
    } catch (const std::exception& error) {
        log_.error("Could not create data directories: {}", error.what());
    }
    liveSceneGuard_.launch();
    // True from the start only when a probe was supplied; without one there is no result to wait
    // for.
    isProbingSceneDevice.set(static_cast<bool>(sceneDeviceProbe_));
    try {
        library_.load();
    } catch (const std::exception& error) {
        log_.error("Could not load the library: {}", error.what());
    }
    settingsStore_.load();
    // The observable copy is what the rest of the model reads and changes; saveSettings writes it
    // back to the store.
    settings.set(settingsStore_.settings());
    playlistStore_.load();
    weEditor_.load();
    weAssetsInstaller_.checkFolder();

    rotation_ = std::make_unique<RotationController>(playlistStore_, scheduler_, environment.calendar,
                                                     environment.rotationEvents);
    // The manager is built on this store, so the store has to be made first.
    videoVariants_ = services.makeVideoVariantStore(paths_);
    manager_ = services.makeWallpaperManager(*videoVariants_);

    // Shared by the wallpaper sync and the lock screen publisher, and usable only now that
    // manager_ exists.
    auto capture = [this, owner = lifetime_.watch()](const std::string& displayID,
                                                     std::function<void(std::optional<DisplayFrame>)> done) {
        // The caller still gets its answer, an empty frame, instead of waiting for one that cannot
        // come.
        if (owner.expired()) {
            done(std::nullopt);
            return;
        }
        manager_->captureFrame(displayID, std::move(done));
    };
    systemWallpaper_ = services.makeSystemWallpaperSync(paths_, capture);
    lockScreen_ = services.makeLockScreenPublisher(paths_, capture);
    // Built on the wallpaper sync made just above. Once the model is gone, the selection is told
    // that nothing is published.
    lockScreenSelection_ = services.makeLockScreenSelection(
        *systemWallpaper_, [this, owner = lifetime_.watch()] { return !owner.expired() && isPublished(); });
    importer_ = services.makeImportService(library_, paths_);
    // A build without a version of its own checks for updates as kDevelopmentVersion.
    updateChecker_ = services.makeUpdateChecker(appVersion_.value_or(kDevelopmentVersion));
    updateInstaller_ = services.makeUpdateInstaller();

    refreshItems();
    playlists.set(playlistStore_.playlists());
    // Last, because it dereferences nearly every service made above.
    installCallbacks();
}

AppModel::~AppModel() = default;

// Needs the services to exist already. The handlers receive the model as an argument from weakly
// instead of capturing this, which would dangle if a service outlived the model.
void AppModel::installCallbacks() {
    importer_->onLibraryChanged = weakly([](AppModel& model) {
        model.refreshItems();
        model.recompute();
    });
    // The new conditions are stored before recompute, so that anything it reads from them is
    // current.
    systemMonitor_->onChange = weakly([](AppModel& model) {
        model.conditions.set(model.systemMonitor_->conditions());
        model.recompute();
    });
    systemMonitor_->onUnlock = weakly([](AppModel& model) { model.rotation_->advanceOnUnlockOrLaunch(); });
    systemMonitor_->onWakeActive = weakly([](AppModel& model) { model.rebuildAfterWake(); });
    importer_->onWEImportFinished =
        weakly([](AppModel& model, const WEImportSummary& summary) { model.showImportSummary(summary); });
    mouseTracker_->onMove = weakly([](AppModel& model, GlobalPoint point) { model.manager_->mouseMoved(point); });
    mouseTracker_->onButton = weakly(
        [](AppModel& model, bool pressed, GlobalPoint point) { model.manager_->mouseButton(pressed, point, false); });
    audio_->onSpectrum =
        weakly([](AppModel& model, std::span<const float> spectrum) { model.routeAudioSpectrum(spectrum); });
    manager_->onWantsAudioSpectrumChange = weakly([](AppModel& model) { model.updateAudioCapture(); });
    manager_->onWantsMediaChange = weakly([](AppModel& model) { model.updateMediaReading(); });
    // The setting is checked for each change, so media that arrives while scene media is switched
    // off is not passed to the wallpapers.
    nowPlaying_->onChange = weakly([](AppModel& model) {
        if (model.settings->sceneMedia) model.manager_->setMedia(model.nowPlaying_->media());
    });
    nowPlaying_->onDeniedChange = weakly([](AppModel& model) { model.mediaDenied.set(model.nowPlaying_->denied()); });
    manager_->onVideoLoop =
        weakly([](AppModel& model, const std::string& displayID) { model.rotation_->videoDidFinishLoop(displayID); });
    // The set is copied, extended and put back whole, since the observable value is replaced
    // through set. A second failure of the same item leaves the set equal but still recomputes.
    manager_->onLiveSceneFailure = weakly([](AppModel& model, const Uuid& itemID) {
        auto failed = model.failedLiveScenes.get();
        failed.insert(itemID);
        model.failedLiveScenes.set(std::move(failed));
        model.recompute();
    });
    // Keeps one reason per item, a later failure replacing the earlier one. Unlike a failed live
    // scene, this does not recompute.
    manager_->onWebPageFailure = weakly([](AppModel& model, const Uuid& itemID, const std::string& reason) {
        auto failed = model.failedWebPages.get();
        failed[itemID] = reason;
        model.failedWebPages.set(std::move(failed));
    });
    // Noted in two places: the model's own set of ended scenes, and the guard, which is told that
    // the run is over.
    manager_->onLiveSceneHostEnded = weakly([](AppModel& model, const Uuid& itemID) {
        model.endedLiveScenes.insert(itemID);
        model.liveSceneGuard_.runEnded(itemID);
    });
    manager_->onLiveSceneTrialStarted =
        weakly([](AppModel& model, const Uuid& itemID) { model.liveSceneGuard_.trialStarted(itemID); });
    manager_->onLiveSceneTrialEnded =
        weakly([](AppModel& model, const Uuid& itemID) { model.liveSceneGuard_.trialEnded(itemID); });
    manager_->onLiveSceneStill =
        weakly([](AppModel& model, const Uuid& itemID, std::shared_ptr<const platform::RgbaImage> still, Size canvas) {
            model.liveStills_.keep(std::move(still), canvas, itemID);
        });
    // Lets the installer ask whether an import is under way; after the model has gone the answer
    // is no.
    updateInstaller_->setIsBusy([this, owner = lifetime_.watch()] { return !owner.expired() && isImporting(); });
    // The count is read again after each write of the store instead of being adjusted, so it
    // cannot drift from what the sync reports.
    systemWallpaper_->onStoreWritten =
        weakly([](AppModel& model) { model.leftoverStills.set(model.systemWallpaper_->leftoverStillCount()); });
    lockScreenSelection_->onChange = weakly([](AppModel& model) { model.lockScreenSelectionChanged(); });
    lockScreenSelection_->onYield = weakly([](AppModel& model) { model.lockScreenYield(); });
    lockScreenSelection_->onUndoFailure =
        weakly([](AppModel& model, const std::exception_ptr& error) { model.showUndoFailure(error); });
    // Posted rather than shown from within the selection's own callback. The inner weakly is
    // needed as well, because the model may go between the posting and the run.
    lockScreenSelection_->onStillShown = weakly([](AppModel& model) {
        model.scheduler_.post(model.weakly([](AppModel& later) { later.showLockScreenStillShown(); }));
    });
}

// One unfinished job is enough: with two ended and one running this is true, and with no jobs it
// is false.
bool AppModel::isImporting() const {
    const auto& jobs = importer_->jobs();
    return std::any_of(jobs.begin(), jobs.end(), [](const ImportJob& job) { return !job.state.hasEnded(); });
}

// Asks the publisher for its manifest and file at each call, so the answer is not cached from an
// earlier publication.
bool AppModel::isPublished() const {
    return isLockScreenPublished(lockScreen_->manifest(), lockScreen_->manifestFile());
}

void AppModel::routeAudioSpectrum(std::span<const float> spectrum) {
    // The manager hands it only to renderers that listen on displays that play.
    manager_->deliverAudioSpectrum(spectrum);
}

// With saveAfterDelay, each call restarts the wait: changes at 0, 200 and 400 ms lead to a single
// save at about 900 ms. The settings themselves are replaced and recompute runs at every call, so
// only the writing lags behind.
void AppModel::updateSettings(bool saveAfterDelay, const std::function<void(AppSettings&)>& change) {
    // Dropping the waiting save loses nothing, because either branch below saves the complete
    // settings, earlier changes included.
    pendingSave_.cancel();
    // The change works on a copy, so observers see one finished value and not the steps between.
    auto next = settings.get();
    change(next);
    settings.set(std::move(next));
    if (saveAfterDelay) {
        pendingSave_ =
            scheduler_.after(std::chrono::milliseconds(500), weakly([](AppModel& model) { model.saveSettings(); }));
    } else {
        saveSettings();
    }
    recompute();
}

void AppModel::saveSettings() {
    // For a direct call while a delayed save is waiting: that save would only write the same
    // settings a second time.
    pendingSave_.cancel();
    const auto& current = settings.get();
    // Replaces the whole stored value, so the model's copy wins over anything changed in the store
    // alone.
    settingsStore_.update([&](AppSettings& stored) { stored = current; });
}

// Past failures are forgotten before the rebuild, so that live scenes and video variants that
// failed earlier can be tried again. The displays are refreshed in a posted call, after this one
// has returned.
void AppModel::rebuildAfterWake() {
    log_.notice("Rebuilding the wallpapers after a wake");
    failedLiveScenes.set({});
    videoVariants_->clearFailed();
    manager_->rebuildAll();
    scheduler_.post(weakly([](AppModel& model) { model.refreshDisplays(false); }));
}

// Capture should run only while the option allows it, some wallpaper listens and the session is
// active. If any of the three ends, it stops.
void AppModel::updateAudioCapture() {
    bool wanted = captureSystemAudio_ && manager_->wantsAudioSpectrum() && !conditions->sessionInactive;
    // Reached also when nothing changed; returning here means that capture is started and stopped
    // only on a real transition.
    if (audio_->isActive() == wanted) return;
    // The wanted state is recorded even where the system cannot capture. There neither
    // startCapture nor stopCapture is called, and the lack is logged once when capture is first
    // wanted.
    audio_->setActive(wanted);
    if (!capabilities_.systemAudioCapture) {
        if (wanted) audio_->logFailureOnce("System audio capture is not available on this system");
        return;
    }
    if (wanted) {
        audio_->startCapture();
    } else {
        audio_->stopCapture();
    }
}

// Follows the same pattern as the audio, with the user's setting as the first condition, but
// passes the result on every time without comparing it to the current state.
void AppModel::updateMediaReading() {
    nowPlaying_->setActive(settings->sceneMedia && manager_->wantsMedia() && !conditions->sessionInactive);
}

}  // namespace vorlith
