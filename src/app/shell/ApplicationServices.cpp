#include "app/shell/ApplicationServices.h"

#include "app/system/NetworkStatus.h"
#include "app/update/UpdateChecker.h"
#include "app/update/UpdateInstaller.h"
#include "core/update/ReplaceScript.h"
#include "core/update/UpdatePublicKey.h"
#include "platform/base/BuildInfo.h"
#include "platform/system/NetworkPath.h"

#include <signal.h>
#include <unistd.h>

#include "app/desktop/DesktopRendererFactory.h"
#include "app/desktop/ScreenIdentity.h"
#include "app/desktop/WallpaperManager.h"
#include "app/lockers/GnomeLockPicture.h"
#include "app/lockers/KdeLockPicture.h"
#include "app/lockers/PictureLockerSelection.h"
#include "app/lockers/ScreenLocker.h"
#include "app/lockers/SessionLockerSelection.h"
#include "app/lockers/XScreenSaverDaemon.h"
#include "app/lockers/XScreenSaverSelection.h"
#include "app/lockers/XSecureLockSelection.h"
#include "app/shell/ApplicationImportService.h"
#include "app/shell/ApplicationRendererMakers.h"
#include "app/shell/InertServices.h"
#include "app/shell/MouseTrackerAdapter.h"
#include "app/shell/SystemAudioSpectrumAdapter.h"
#include "app/shell/VideoVariantStoreAdapter.h"
#include "app/shell/WebRenderers.h"
#include "app/system/LinuxSystemMonitor.h"
#include "app/system/NowPlayingMonitor.h"
#include "app/systemwallpaper/LockScreenPublisher.h"
#include "app/systemwallpaper/LockScreenSelection.h"
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"
#include "app/systemwallpaper/SessionDesktopImageBackend.h"
#include "app/systemwallpaper/SimulatedSystem.h"
#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "lockscreen/LockScreenLog.h"
#include "platform/audio/PulseAudioTapCapture.h"
#include "platform/i18n/Localization.h"
#include "platform/nowplaying/MprisPlayers.h"
#include "platform/system/ProcessRelauncher.h"
#include "platform/system/SystemSignalError.h"
#include "platform/system/WakeSignal.h"
#include "platform/x11/CurrentDesktopSignal.h"
#include "wallpaperagent/SimulatedWallpaperAgent.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vorlith {

// Starts no service and only binds the references. settingsOpener_ is initialized from scheduler_
// in the class, so scheduler_ must stay declared before it.
ApplicationServices::ApplicationServices(platform::Scheduler& scheduler, platform::Workers& workers)
    : scheduler_(scheduler), workers_(workers) {}

// The workspace and shutdown signals and the notifier are destroyed here. The sync and the
// publisher hold raw pointers to them, so the model's services have to be gone first.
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
    // A local reference lets the callback capture the scheduler itself instead of this object, so
    // the callback depends only on the scheduler's lifetime.
    auto& scheduler = scheduler_;
    return std::make_unique<SystemAudioSpectrumAdapter>(
        std::make_unique<SystemAudioSpectrum>(scheduler_, workers_, [&scheduler](platform::Workers& controlQueue) {
            // The capture runs on the control queue the spectrum hands in, not on the workers
            // shared by the other services.
            return std::make_shared<platform::PulseAudioTapCapture>(scheduler, controlQueue);
        }));
}

std::unique_ptr<VideoVariantStoreService> ApplicationServices::makeVideoVariantStore(const AppPaths& paths) {
    return std::make_unique<VideoVariantStoreAdapter>(paths.wallpapersDirectory(), scheduler_, workers_);
}

std::unique_ptr<WallpaperManagerService> ApplicationServices::makeWallpaperManager(VideoVariantStoreService& variants) {
    // The variant store is passed by address and stays owned by the caller. The renderer makers
    // receive the same scheduler and workers as the factory.
    return std::make_unique<WallpaperManager>(
        scheduler_, std::make_shared<DesktopRendererFactory>(
                        scheduler_, workers_, applicationRendererMakers(scheduler_, workers_), &variants));
}

std::unique_ptr<SystemWallpaperSyncService> ApplicationServices::makeSystemWallpaperSync(const AppPaths& paths,
                                                                                         FrameCapture capture) {
    using namespace std::chrono_literals;
    // Kept for the screen lockers' selections, which put their own folders under it. Were a
    // selection made before this call, those paths would be relative, such as LockScreen/GNOME.
    dataRoot_ = paths.root;
    // Both signals are opened before the sync is built, because its setup takes their raw
    // pointers. Calling this again replaces them, so a sync made earlier must be gone by then.
    workspaceChanges_ = platform::CurrentDesktopSignal::open();
    try {
        // If the constructor throws on the first call, shutdowns_ stays null and the sync is given
        // a null powerOffs.
        shutdowns_ = std::make_unique<platform::ShutdownSignal>();
    } catch (const platform::SystemSignalError&) {
        // No system bus: a shutdown ends the session unannounced, and the quit restores.
    }
    // Only the simulated system keeps a store; its agent is found by its process name and
    // started again by whoever supervises it (its systemd user unit).
    std::optional<std::filesystem::path> store;
    // The store and the agent are set together or not at all: without a simulated system root both
    // reach the sync empty.
    std::shared_ptr<WallpaperAgent> agent;
    if (const auto root = simulatedSystemRoot()) {
        store = WallpaperIndex::standardURL(*root);
        agent = std::make_shared<ProcessNameWallpaperAgent>(ProcessNameWallpaperAgent::Setup{
            .processName = std::string(wallpaperAgentProcessName), .user = ::getuid()});
    }
    auto sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
        .paths = paths,
        .backend = makeSessionDesktopImageBackend(paths),
        .captureFrame = std::move(capture),
        .captureRetryDelays = {30s, 90s},
        .powerOffWindow = 60s,
        .scheduler = scheduler_,
        .workers = workers_,
        .connectedDisplays = [] { return ScreenIdentity::currentDisplays(); },
        .spaceChanges = workspaceChanges_.get(),
        .powerOffs = shutdowns_.get(),
        .storeFile = store,
        .agent = agent,
    });
    // Taken before ownership passes to the caller. The pointer is not cleared when the sync is
    // destroyed, so it is valid only as long as the model keeps the sync.
    systemWallpaperSync_ = sync.get();
    return sync;
}

std::unique_ptr<LockScreenPublisherService> ApplicationServices::makeLockScreenPublisher(const AppPaths& paths,
                                                                                         FrameCapture capture) {
    using namespace std::chrono_literals;
    // Created before the publisher, whose notify callback captures the raw pointer. A second call
    // replaces the notifier, so a publisher made earlier must not announce anything after that.
    lockScreenNotifier_ =
        std::make_unique<platform::FileChangeNotifier>(paths.wallpaperExtensionDirectory(), scheduler_);
    auto publisher = std::make_unique<LockScreenPublisher>(LockScreenPublisher::Setup{
        .paths = paths,
        .isSupported = true,
        .captureDelay = 1s,
        .captureRetryDelays = {30s, 90s},
        .notify =
            [this, notifier = lockScreenNotifier_.get()] {
                // A failed post is logged and goes no further, so the call below still runs and a
                // picture locker in this process hears of the new stills.
                try {
                    notifier->post(LockScreenManifest::changedNotification);
                } catch (const std::exception& error) {
                    lockScreenLog().error("Could not announce the lock-screen manifest: {}", error.what());
                }
                // Read through this object at each publication rather than captured, because the
                // picture locker's selection that sets it is made after the publisher. Until then
                // it is empty and skipped.
                if (stillsPublished_) stillsPublished_();
            },
        .captureFrame = std::move(capture),
        .scheduler = scheduler_,
        .workers = workers_,
    });
    // makePictureLockerSelection reads the stills folder and the manifest through this pointer,
    // and makes no selection while it is null.
    lockScreenPublisher_ = publisher.get();
    return publisher;
}

std::unique_ptr<LockScreenSelectionService> ApplicationServices::makeLockScreenSelection(
    SystemWallpaperSyncService& sync, std::function<bool()> isPublished) {
    // The extension's selection needs the concrete sync, not just its interface. With any other
    // implementation the selection is inert, and no screen locker is looked for either.
    auto* systemWallpaper = dynamic_cast<SystemWallpaperSync*>(&sync);
    if (!systemWallpaper) {
        auto inert = std::make_unique<InertLockScreenSelection>();
        lockScreenSelection_ = inert.get();
        return inert;
    }
    const auto root = simulatedSystemRoot();
    // Screen lockers are considered only outside the simulated system. A null locker selection is
    // not an error: control falls through to the extension's selection, which then runs without a
    // store file to watch.
    if (!root) {
        if (auto locker = makeScreenLockerSelection()) {
            lockScreenSelection_ = locker.get();
            return locker;
        }
    }
    auto selection = std::make_unique<LockScreenSelection>(LockScreenSelection::Setup{
        .selection =
            LockScreenSelection::bundledExtension(platform::ProcessRelauncher::runningExecutable().parent_path()),
        .systemWallpaper = *systemWallpaper,
        .isPublished = std::move(isPublished),
        .openWallpaperSettings =
            [this] {
                // The desktop's own wallpaper page, where one is installed.
                const std::filesystem::path settings = "/usr/bin/gnome-control-center";
                // Checked when the settings are asked for, not when the selection is made, so a
                // program installed or removed meanwhile is noticed. A missing one leaves a log
                // notice and starts nothing.
                if (::access(settings.c_str(), X_OK) != 0) {
                    lockScreenLog().notice("This desktop has no wallpaper settings to open");
                    return;
                }
                (void)settingsOpener_.run(settings, {"background"}, 4096, nullptr,
                                          [](platform::BackgroundResult<platform::ProcessRunner::Result>&) {});
            },
        .watchesStore = root.has_value(),
        .storeFile = root ? std::optional(WallpaperIndex::standardURL(*root)) : std::nullopt,
        .displayIDs =
            [] {
                // Built from the displays connected at the time of the call, so the identifiers
                // follow displays being plugged in and out.
                std::vector<std::string> keys;
                for (const auto& display : ScreenIdentity::currentDisplays()) keys.push_back(display.id);
                return keys;
            },
        .scheduler = scheduler_,
        .workers = workers_,
    });
    lockScreenSelection_ = selection.get();
    return selection;
}

std::unique_ptr<LockScreenSelectionService> ApplicationServices::makeScreenLockerSelection() {
    // Null here, or from the picture locker below, sends makeLockScreenSelection on to the
    // extension's selection.
    const auto locker = installedScreenLocker();
    if (!locker) return nullptr;
    // GNOME and KDE are settled once, here. Other lockers go through a selection that keeps the
    // lookup and this object's maker as callbacks, so this object must outlive it.
    if (*locker == ScreenLocker::gnome || *locker == ScreenLocker::kde) return makePictureLockerSelection(*locker);
    // An X11 locker: the one whose daemon runs now, looked at again later.
    return std::make_unique<SessionLockerSelection>(SessionLockerSelection::Setup{
        .lookUp = [] { return sessionScreenLocker(); },
        .make = [this](ScreenLocker chosen) { return makeX11LockerSelection(chosen); },
        .whyNone =
            [] {
                // Tells the user that XScreenSaver is installed but not running on this display,
                // and to start it before opening the settings again.
                return tr(
                    "XScreenSaver 已安装，但没有在这个显示器上运行：启动 XScreenSaver（xscreensaver）后再打开设置");
            },
    });
}

std::unique_ptr<LockScreenSelectionService> ApplicationServices::makeX11LockerSelection(ScreenLocker locker) {
    // Looked for beside the running executable: for /opt/app/bin/main the path is
    // /opt/app/bin/VorlithWallpaperExtension.
    const auto extension = platform::ProcessRelauncher::runningExecutable().parent_path() / "VorlithWallpaperExtension";
    std::optional<std::string> program;
    // When the file is not executable, program stays empty and the selection is still made, so
    // both selections have to accept an absent program.
    if (::access(extension.c_str(), X_OK) == 0) program = extension.string();
    // Returns before the checks below, since xsecurelock needs neither the XScreenSaver command
    // nor a home folder.
    if (locker == ScreenLocker::xsecurelock) return std::make_unique<XSecureLockSelection>(program);
    const auto command = XScreenSaverDaemon::findCommand();
    if (!command) return nullptr;
    const char* home = std::getenv("HOME");
    // Unset, empty and relative values all give no selection; a relative one would make the
    // settings file depend on the working directory.
    if (!home || home[0] != '/') return nullptr;
    const std::filesystem::path settingsFile = std::filesystem::path(home) / ".xscreensaver";
    return std::make_unique<XScreenSaverSelection>(XScreenSaverSelection::Setup{
        .program = program,
        .settingsFile = settingsFile,
        .directory = dataRoot_ / "LockScreen" / "XScreenSaver",
        .confirm = XScreenSaverDaemon(*command, settingsFile).confirmation(),
        .openSettings =
            [this, settings = command->parent_path() / "xscreensaver-settings"] {
                // The settings program is taken from the command's own folder, so
                // /usr/bin/xscreensaver leads to /usr/bin/xscreensaver-settings. It may be absent
                // even though the command was found, hence the check on each opening.
                if (::access(settings.c_str(), X_OK) != 0) {
                    lockScreenLog().notice("XScreenSaver's settings are not installed");
                    return;
                }
                (void)settingsOpener_.run(settings, {}, 4096, nullptr,
                                          [](platform::BackgroundResult<platform::ProcessRunner::Result>&) {});
            },
        .scheduler = scheduler_,
        .workers = workers_,
    });
}

std::unique_ptr<LockScreenSelectionService> ApplicationServices::makePictureLockerSelection(ScreenLocker locker) {
    // The stills folder and the manifest come from the publisher, so without one there is nothing
    // to show.
    if (!lockScreenPublisher_) return nullptr;
    std::shared_ptr<LockerPicture> picture;
    std::filesystem::path settings;
    std::vector<std::string> arguments;
    if (locker == ScreenLocker::gnome) {
        // May yield null, which the check after the branches turns into no selection.
        picture = GnomeLockPicture::open({});
        settings = "/usr/bin/gnome-control-center";
        arguments = {"background"};
    } else if (const auto file = KdeLockPicture::standardFile(); !file.empty()) {
        picture = std::make_shared<KdeLockPicture>(file);
        settings = "/usr/bin/systemsettings";
        arguments = {"kcm_screenlocker"};
    }
    if (!picture) return nullptr;
    auto selection = std::make_unique<PictureLockerSelection>(PictureLockerSelection::Setup{
        .lockerName = std::string(screenLockerName(locker)),
        .picture = std::move(picture),
        .stillsDirectory = lockScreenPublisher_->directory(),
        .directory = dataRoot_ / "LockScreen" / (locker == ScreenLocker::gnome ? "GNOME" : "KDE"),
        .primaryStill = [publisher = lockScreenPublisher_]() -> std::optional<std::filesystem::path> {
            // Read afresh on each call, so the answer follows the latest manifest. The publisher
            // is captured as a raw pointer and must outlive the selection.
            const LockScreenManifest& manifest = publisher->manifest();
            if (!manifest.enabled) return std::nullopt;
            const auto entry = manifest.entry(manifest.primaryDisplay);
            // The primary display may have no entry, or an entry without a still; both mean there
            // is no picture to offer.
            if (!entry || !entry->still) return std::nullopt;
            // With an error code the file check reports failure as false instead of throwing, so a
            // still that was deleted or cannot be read counts as none.
            std::error_code error;
            if (!std::filesystem::is_regular_file(*entry->still, error)) return std::nullopt;
            return std::filesystem::path(*entry->still);
        },
        .openSettings =
            [this, settings, arguments] {
                if (::access(settings.c_str(), X_OK) != 0) {
                    lockScreenLog().notice("This desktop has no settings for its lock-screen picture to open");
                    return;
                }
                (void)settingsOpener_.run(settings, arguments, 4096, nullptr,
                                          [](platform::BackgroundResult<platform::ProcessRunner::Result>&) {});
            },
    });
    // Connects the selection to the publisher's notify callback, which runs this after each
    // attempt to post the manifest's change. A later picture selection replaces the call.
    stillsPublished_ = selection->stillsPublishedCall();
    return selection;
}

std::unique_ptr<ImportServiceInterface> ApplicationServices::makeImportService(LibraryStore& library,
                                                                               const AppPaths& paths) {
    return std::make_unique<ApplicationImportService>(library, paths, scheduler_, workers_,
                                                      makeWebSnapshots(scheduler_));
}

std::unique_ptr<UpdateCheckerService> ApplicationServices::makeUpdateChecker(const std::string& currentVersion) {
    // Stored before the early return below, so the installer learns the version even when the
    // checker is inert.
    updateCurrentVersion_ = currentVersion;
    // A build configured without update hosts, or without its defaults, has nowhere to ask.
    if (!updateDefaults_ || UpdateChecker::sources(UpdateHosts::standard()).empty())
        return std::make_unique<InertUpdateChecker>(scheduler_);
    // The defaults are dereferenced here, which the check above allows. The wake signal may still
    // be null, and is passed on as it is.
    return std::make_unique<UpdateChecker>(
        currentVersion,
        UpdateChecker::Dependencies{
            .scheduler = scheduler_,
            .workers = workers_,
            .defaults = *updateDefaults_,
            .network = std::make_unique<PathNetworkStatus>(platform::makeLinuxNetworkPathMonitor()),
            .wake = updateWake_,
            .fetch = UpdateChecker::httpsFetch(UpdateHosts::standard(), updateCertificateAuthorities())});
}

std::unique_ptr<UpdateInstallerService> ApplicationServices::makeUpdateInstaller() {
    // Without a key to verify updates with, no real installer is made, whatever the checker finds.
    const auto publicKey = updatePublicKey();
    if (!publicKey) return std::make_unique<InertUpdateInstaller>();
    UpdateInstaller::Configuration configuration;
    configuration.bundle = UpdateInstaller::runningBundle();
    // Set by makeUpdateChecker; the version is empty if the installer is made first.
    configuration.currentVersion = updateCurrentVersion_;
    configuration.bundleIdentifier = buildinfo::bundleIdentifier;
    configuration.publicKey = publicKey;
    // This overload throws when the temporary path is not an existing directory, and nothing here
    // catches it, so the caller would see the exception.
    configuration.temporaryDirectory = std::filesystem::temp_directory_path();
    configuration.log = UpdateInstaller::defaultLogPath();
    configuration.processID = static_cast<std::int32_t>(::getpid());
    configuration.download = UpdateInstaller::httpsDownload(UpdateHosts::standard(), updateCertificateAuthorities());
    // The launch result is discarded, so a failure reported only through it goes unnoticed here.
    configuration.launch = [](const UpdateHandoff& handoff) { (void)ReplaceScript::launch(handoff); };
    // Quitting as SIGTERM does: through the main loop, with pending saves written.
    configuration.terminate = [] { ::kill(::getpid(), SIGTERM); };
    // The configuration is moved, so nothing may read it after this line. Its callbacks capture
    // nothing from this object.
    return std::make_unique<UpdateInstaller>(scheduler_, workers_, std::move(configuration));
}

}  // namespace vorlith
