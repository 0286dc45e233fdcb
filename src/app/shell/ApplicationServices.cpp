#include "app/shell/ApplicationServices.h"

#include "app/desktop/DesktopRendererFactory.h"
#include "app/desktop/WallpaperManager.h"
#include "app/shell/ApplicationRendererMakers.h"
#include "app/shell/InertServices.h"
#include "app/shell/MouseTrackerAdapter.h"
#include "app/shell/SystemAudioSpectrumAdapter.h"
#include "app/system/LinuxSystemMonitor.h"
#include "app/system/NowPlayingMonitor.h"
#include "platform/audio/PulseAudioTapCapture.h"
#include "platform/nowplaying/MprisPlayers.h"

namespace vorlith {

ApplicationServices::ApplicationServices(platform::Scheduler& scheduler, platform::Workers& workers)
    : scheduler_(scheduler), workers_(workers) {}

ApplicationServices::~ApplicationServices() = default;

std::unique_ptr<NowPlayingMonitorService> ApplicationServices::makeNowPlayingMonitor() {
    return std::make_unique<NowPlayingMonitor>(scheduler_, workers_, std::make_shared<platform::MprisPlayers>(),
                                               std::make_unique<platform::MprisSignals>());
}

std::unique_ptr<SystemMonitorService> ApplicationServices::makeSystemMonitor() {
    return makeLinuxSystemMonitor(scheduler_);
}

std::unique_ptr<MouseTrackerService> ApplicationServices::makeMouseTracker() {
    return std::make_unique<MouseTrackerAdapter>();
}

std::unique_ptr<SystemAudioSpectrumService> ApplicationServices::makeAudioSpectrum() {
    auto& scheduler = scheduler_;
    return std::make_unique<SystemAudioSpectrumAdapter>(
        std::make_unique<SystemAudioSpectrum>(scheduler_, workers_, [&scheduler](platform::Workers& controlQueue) {
            return std::make_shared<platform::PulseAudioTapCapture>(scheduler, controlQueue);
        }));
}

std::unique_ptr<VideoVariantStoreService> ApplicationServices::makeVideoVariantStore(const AppPaths&) {
    return std::make_unique<InertVideoVariantStore>();
}

std::unique_ptr<WallpaperManagerService> ApplicationServices::makeWallpaperManager(VideoVariantStoreService& variants) {
    return std::make_unique<WallpaperManager>(
        scheduler_, std::make_shared<DesktopRendererFactory>(
                        scheduler_, workers_, applicationRendererMakers(scheduler_, workers_), &variants));
}

std::unique_ptr<SystemWallpaperSyncService> ApplicationServices::makeSystemWallpaperSync(const AppPaths&,
                                                                                         FrameCapture) {
    auto sync = std::make_unique<InertSystemWallpaperSync>(scheduler_);
    systemWallpaperSync_ = sync.get();
    return sync;
}

std::unique_ptr<LockScreenPublisherService> ApplicationServices::makeLockScreenPublisher(const AppPaths& paths,
                                                                                         FrameCapture) {
    return std::make_unique<InertLockScreenPublisher>(paths);
}

std::unique_ptr<LockScreenSelectionService> ApplicationServices::makeLockScreenSelection(SystemWallpaperSyncService&,
                                                                                         std::function<bool()>) {
    auto selection = std::make_unique<InertLockScreenSelection>();
    lockScreenSelection_ = selection.get();
    return selection;
}

std::unique_ptr<ImportServiceInterface> ApplicationServices::makeImportService(LibraryStore&, const AppPaths&) {
    return std::make_unique<InertImportService>();
}

std::unique_ptr<UpdateCheckerService> ApplicationServices::makeUpdateChecker(const std::string&) {
    return std::make_unique<InertUpdateChecker>(scheduler_);
}

std::unique_ptr<UpdateInstallerService> ApplicationServices::makeUpdateInstaller() {
    return std::make_unique<InertUpdateInstaller>();
}

}  // namespace vorlith
