/*
 * Lets a test build the model on fakes and still reach each of them afterwards. The make methods
 * go through `keep`, which creates the fake, stores a raw pointer to it in a public field, notes
 * its name in `made` and hands ownership to the caller. Callbacks and values that a test may want
 * to call or check are stored beside the pointers. The pointers do not keep the fakes alive, so
 * use them only while the owner still holds the services.
 */
#pragma once

#include "app/model/services/FakeAudioSpectrum.h"
#include "app/model/services/FakeImportService.h"
#include "app/model/services/FakeLockScreenPublisher.h"
#include "app/model/services/FakeLockScreenSelection.h"
#include "app/model/services/FakeMouseTracker.h"
#include "app/model/services/FakeNowPlayingMonitor.h"
#include "app/model/services/FakeSystemMonitor.h"
#include "app/model/services/FakeSystemWallpaperSync.h"
#include "app/model/services/FakeUpdateChecker.h"
#include "app/model/services/FakeUpdateInstaller.h"
#include "app/model/services/FakeVideoVariantStore.h"
#include "app/model/services/FakeWallpaperManager.h"
#include "app/model/services/ServiceFactory.h"
#include "lockscreen/LockScreenManifestTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// Makes the fakes and keeps a pointer to each (the model owns them), with the order in
// which they were made and what the model handed over.
class FakeServiceFactory final : public ServiceFactory {
public:
    std::unique_ptr<NowPlayingMonitorService> makeNowPlayingMonitor() override {
        return keep(nowPlaying, "nowPlaying");
    }
    std::unique_ptr<SystemMonitorService> makeSystemMonitor() override { return keep(systemMonitor, "systemMonitor"); }
    std::unique_ptr<MouseTrackerService> makeMouseTracker() override { return keep(mouseTracker, "mouseTracker"); }
    std::unique_ptr<SystemAudioSpectrumService> makeAudioSpectrum() override { return keep(audio, "audio"); }
    std::unique_ptr<VideoVariantStoreService> makeVideoVariantStore(const AppPaths&) override {
        return keep(videoVariants, "videoVariants");
    }
    std::unique_ptr<WallpaperManagerService> makeWallpaperManager(VideoVariantStoreService&) override {
        return keep(manager, "manager");
    }
    std::unique_ptr<SystemWallpaperSyncService> makeSystemWallpaperSync(const AppPaths&,
                                                                        FrameCapture capture) override {
        // Kept so that a test can ask for a frame through the same callback the sync was given;
        // the fake itself never receives it.
        syncCapture = std::move(capture);
        return keep(systemWallpaper, "systemWallpaper");
    }
    std::unique_ptr<LockScreenPublisherService> makeLockScreenPublisher(const AppPaths& paths,
                                                                        FrameCapture capture) override {
        publisherCapture = std::move(capture);
        auto made = keep(lockScreen, "lockScreen");
        // `keep` has already set `lockScreen`, so the fake can be completed through it. The
        // manifest has to be there before the fake is returned, because `manifest()` dereferences
        // it.
        lockScreen->current = makeManifest(false, {});
        // Only the path is put together here, the directory from `paths` followed by
        // `manifest.json`; no file is created.
        lockScreen->file = paths.wallpaperExtensionDirectory() / "manifest.json";
        return made;
    }
    std::unique_ptr<LockScreenSelectionService> makeLockScreenSelection(SystemWallpaperSyncService&,
                                                                        std::function<bool()> published) override {
        // Lets a test call the model's own answer to whether the lock screen is published; the
        // sync passed along with it is ignored.
        isPublished = std::move(published);
        return keep(lockScreenSelection, "lockScreenSelection");
    }
    std::unique_ptr<ImportServiceInterface> makeImportService(LibraryStore& store, const AppPaths&) override {
        // Borrowed, not owned: the store must outlive every use of `library`.
        library = &store;
        return keep(importer, "importer");
    }
    std::unique_ptr<UpdateCheckerService> makeUpdateChecker(const std::string& currentVersion) override {
        checkerVersion = currentVersion;
        return keep(updateChecker, "updateChecker");
    }
    std::unique_ptr<UpdateInstallerService> makeUpdateInstaller() override {
        return keep(updateInstaller, "updateInstaller");
    }

    // Each pointer is null until its make method has run. Running the same method twice leaves the
    // pointer on the newer fake, while `made` lists the name twice.
    FakeNowPlayingMonitor* nowPlaying = nullptr;
    FakeSystemMonitor* systemMonitor = nullptr;
    FakeMouseTracker* mouseTracker = nullptr;
    FakeAudioSpectrum* audio = nullptr;
    FakeVideoVariantStore* videoVariants = nullptr;
    FakeWallpaperManager* manager = nullptr;
    FakeSystemWallpaperSync* systemWallpaper = nullptr;
    FakeLockScreenPublisher* lockScreen = nullptr;
    FakeLockScreenSelection* lockScreenSelection = nullptr;
    FakeImportService* importer = nullptr;
    FakeUpdateChecker* updateChecker = nullptr;
    FakeUpdateInstaller* updateInstaller = nullptr;
    // The model's library store, which the import service changes before it reports.
    LibraryStore* library = nullptr;

    // Names in the order of the calls: `makeMouseTracker` followed by `makeAudioSpectrum` gives
    // "mouseTracker", "audio".
    std::vector<std::string> made;
    FrameCapture syncCapture;
    FrameCapture publisherCapture;
    std::function<bool()> isPublished;
    std::string checkerVersion;

private:
    // The type of the field passed in decides which fake is made, so a new service needs only a
    // field and a one-line make method.
    template <typename Fake>
    std::unique_ptr<Fake> keep(Fake*& pointer, const char* name) {
        auto fake = std::make_unique<Fake>();
        // Taken while `fake` still owns the object; the return then moves ownership out and leaves
        // the field as a plain observer.
        pointer = fake.get();
        made.emplace_back(name);
        return fake;
    }
};

}  // namespace vorlith::testing
