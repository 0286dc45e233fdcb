#pragma once

#include "app/lockers/ScreenLocker.h"
#include "app/model/services/ServiceFactory.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/FileChangeNotifier.h"
#include "platform/process/ProcessRunner.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/system/SystemEventSignal.h"

namespace vorlith {

class LockScreenPublisher;

// The services the application's model runs on: the real wallpaper manager (with the
// application's renderers), the mouse tracker and the system-audio spectrum, and inert
// stand-ins (InertServices.h) for the services whose subsystems are not built yet.
class ApplicationServices final : public ServiceFactory {
public:
    // `scheduler` and `workers` must outlive every service made.
    ApplicationServices(platform::Scheduler& scheduler, platform::Workers& workers);
    ~ApplicationServices() override;

    std::unique_ptr<NowPlayingMonitorService> makeNowPlayingMonitor() override;
    std::unique_ptr<SystemMonitorService> makeSystemMonitor() override;
    std::unique_ptr<MouseTrackerService> makeMouseTracker() override;
    std::unique_ptr<SystemAudioSpectrumService> makeAudioSpectrum() override;
    std::unique_ptr<VideoVariantStoreService> makeVideoVariantStore(const AppPaths& paths) override;
    std::unique_ptr<WallpaperManagerService> makeWallpaperManager(VideoVariantStoreService& variants) override;
    std::unique_ptr<SystemWallpaperSyncService> makeSystemWallpaperSync(const AppPaths& paths,
                                                                        FrameCapture capture) override;
    std::unique_ptr<LockScreenPublisherService> makeLockScreenPublisher(const AppPaths& paths,
                                                                        FrameCapture capture) override;
    std::unique_ptr<LockScreenSelectionService> makeLockScreenSelection(SystemWallpaperSyncService& sync,
                                                                        std::function<bool()> isPublished) override;
    std::unique_ptr<ImportServiceInterface> makeImportService(LibraryStore& library, const AppPaths& paths) override;
    std::unique_ptr<UpdateCheckerService> makeUpdateChecker(const std::string& currentVersion) override;
    std::unique_ptr<UpdateInstallerService> makeUpdateInstaller() override;

    // What the update checker keeps its seen and announced versions in, and the wake signal
    // its schedule follows (none when wakes cannot be followed). Both must outlive it.
    void setUpdateContext(platform::UserDefaults& defaults, platform::SystemEventSignal* wake) {
        updateDefaults_ = &defaults;
        updateWake_ = wake;
    }

    // The system wallpaper sync and the lock-screen selection last made, for the shell's
    // reopen and quit; none before the model made them. Owned by the model.
    SystemWallpaperSyncService* systemWallpaperSync() const { return systemWallpaperSync_; }
    LockScreenSelectionService* lockScreenSelection() const { return lockScreenSelection_; }

private:
    // The selection through the session's screen locker; none where it has none.
    std::unique_ptr<LockScreenSelectionService> makeScreenLockerSelection();
    // The selection through a screen locker that shows one picture (GNOME's, KDE Plasma's).
    std::unique_ptr<LockScreenSelectionService> makePictureLockerSelection(ScreenLocker locker);
    // XScreenSaver's or xsecurelock's.
    std::unique_ptr<LockScreenSelectionService> makeX11LockerSelection(ScreenLocker locker);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    // Followed by the system wallpaper sync, which they must outlive.
    std::unique_ptr<platform::SystemEventSignal> workspaceChanges_;
    std::unique_ptr<platform::SystemEventSignal> shutdowns_;
    // Posts the lock-screen manifest's change notification.
    std::unique_ptr<platform::FileChangeNotifier> lockScreenNotifier_;
    platform::ProcessRunner settingsOpener_{scheduler_};
    // The data folder, where a screen locker's selection keeps its journal.
    std::filesystem::path dataRoot_;
    platform::UserDefaults* updateDefaults_ = nullptr;
    platform::SystemEventSignal* updateWake_ = nullptr;
    std::string updateCurrentVersion_;
    SystemWallpaperSyncService* systemWallpaperSync_ = nullptr;
    // The publisher last made (owned by the model), whose stills a picture locker shows, and
    // what hears of each publication.
    LockScreenPublisher* lockScreenPublisher_ = nullptr;
    std::function<void()> stillsPublished_;
    LockScreenSelectionService* lockScreenSelection_ = nullptr;
};

}  // namespace vorlith
