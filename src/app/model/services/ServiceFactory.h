#pragma once

#include "app/model/services/ImportServiceInterface.h"
#include "app/model/services/InputServices.h"
#include "app/model/services/SystemMonitorService.h"
#include "app/model/services/SystemWallpaperServices.h"
#include "app/model/services/UpdateServices.h"
#include "app/model/services/VideoVariantStoreService.h"
#include "app/model/services/WallpaperManagerService.h"
#include "core/models/AppPaths.h"
#include "core/models/LibraryStore.h"

#include <functional>
#include <memory>
#include <string>

namespace vorlith {

// Makes the services the application model owns. The application's factory makes the
// real ones; tests make recording fakes. Each is made once, in the model's initialiser,
// and nothing may start before the model's `start()`.
class ServiceFactory {
public:
    virtual ~ServiceFactory() = default;

    virtual std::unique_ptr<NowPlayingMonitorService> makeNowPlayingMonitor() = 0;
    virtual std::unique_ptr<SystemMonitorService> makeSystemMonitor() = 0;
    virtual std::unique_ptr<MouseTrackerService> makeMouseTracker() = 0;
    virtual std::unique_ptr<SystemAudioSpectrumService> makeAudioSpectrum() = 0;
    // On the data folder's "Wallpapers" folder.
    virtual std::unique_ptr<VideoVariantStoreService> makeVideoVariantStore(const AppPaths& paths) = 0;
    // With the variant store as its renderers' variant provider; it outlives the manager.
    virtual std::unique_ptr<WallpaperManagerService> makeWallpaperManager(VideoVariantStoreService& variants) = 0;
    // Retries captures after 30 and 90 s; does not restore within 60 s of a power-off notice.
    virtual std::unique_ptr<SystemWallpaperSyncService> makeSystemWallpaperSync(const AppPaths& paths,
                                                                                FrameCapture capture) = 0;
    // In the data folder's "WallpaperExtension" folder, starting from the manifest last
    // written there (the empty one when there is none or it does not read); captures after
    // 1 s and retries after 30 and 90 s.
    virtual std::unique_ptr<LockScreenPublisherService> makeLockScreenPublisher(const AppPaths& paths,
                                                                                FrameCapture capture) = 0;
    // The sync outlives the selection; `isPublished` tells whether the extension has
    // everything it needs to show.
    virtual std::unique_ptr<LockScreenSelectionService> makeLockScreenSelection(SystemWallpaperSyncService& sync,
                                                                                std::function<bool()> isPublished) = 0;
    // The library store outlives the service.
    virtual std::unique_ptr<ImportServiceInterface> makeImportService(LibraryStore& library, const AppPaths& paths) = 0;
    virtual std::unique_ptr<UpdateCheckerService> makeUpdateChecker(const std::string& currentVersion) = 0;
    virtual std::unique_ptr<UpdateInstallerService> makeUpdateInstaller() = 0;
};

}  // namespace vorlith
