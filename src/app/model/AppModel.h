#pragma once

#include "app/model/Alert.h"
#include "app/model/DisplayPlayback.h"
#include "app/model/WEAssetsState.h"
#include "app/model/services/ServiceFactory.h"
#include "core/models/AppPaths.h"
#include "core/models/AppSettings.h"
#include "core/models/DisplayInfo.h"
#include "core/models/LibraryStore.h"
#include "core/models/Playlist.h"
#include "core/models/PlaylistStore.h"
#include "core/models/SettingsStore.h"
#include "core/pause/PauseReason.h"
#include "core/pause/SystemConditions.h"
#include "core/rotation/RotationController.h"
#include "core/we/WEPropertiesStore.h"
#include "platform/base/Observed.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/LaunchAtLogin.h"
#include "platform/system/Relauncher.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {

// The one object every view reads and every service reports to. It loads the stores when
// made, owns every service (made through the `ServiceFactory`) and wires their callbacks,
// and turns its state into one `DisplayPlayback` per display on every change. Main thread
// only; nothing runs before `start()`.
class AppModel {
public:
    // What the platform offers, in place of checks of the system version.
    struct Capabilities {
        // Whether the wallpaper extension can be made the system wallpaper.
        bool lockScreenSelection = false;
        // Whether system audio can be captured on this system at all.
        bool systemAudioCapture = true;
        // Whether a graphics device for live scenes exists.
        bool sceneGPU = false;
    };

    // The keyboard modifier flags in the platform's bit layout; only the Option key
    // (`kOptionKeyMask`) matters to the model.
    using ModifierFlags = std::uint64_t;
    static constexpr ModifierFlags kOptionKeyMask = 0x80000;

    // Calls `changed` on the main thread whenever the screen configuration changes, until
    // the returned token is released.
    using ScreenObservation = std::shared_ptr<void>;
    using ObserveScreenChanges = std::function<ScreenObservation(std::function<void()> changed)>;

    // Everything the model is handed besides its data folder. The references must outlive
    // the model.
    struct Environment {
        platform::Scheduler& scheduler;
        ServiceFactory& services;
        platform::UserDefaults& defaults;
        // Reads the connected displays, in display order.
        std::function<std::vector<DisplayInfo>()> readDisplays;
        RotationController::CalendarSource calendar;
        RotationController::SystemEvents rotationEvents = {};
        // Shows alerts; none in a process that is not the application itself, where alerts
        // are only recorded in `alerts`.
        AlertPresenter* alertPresenter = nullptr;
        // The running version; none in a development build.
        std::optional<std::string> appVersion;
        // The build the crash guard's record is compared with.
        std::string build;
        // Whether the system's audio may be captured at all.
        bool captureSystemAudio = true;
        Capabilities capabilities = {};
        // The login item, the relaunch and the power-saving hold; without one, its
        // operations do nothing (a process that is not the application itself).
        platform::LaunchAtLogin* launchAtLogin = nullptr;
        platform::Relauncher* relauncher = nullptr;
        platform::AppNapPrevention* appNapPrevention = nullptr;
        // Background work: folder measurements, file inspections, still writes. Without
        // one that work is not done (a process that is not the application itself).
        platform::Workers* workers = nullptr;
        // Reads the keyboard modifier flags now; none reads as no key held.
        std::function<ModifierFlags()> readModifierFlags;
        // None: the model does not follow screen changes on its own.
        ObserveScreenChanges observeScreenChanges;
    };

    // A property editor's choice of a playlist item other than the one a display shows.
    struct PropertiesPick {
        Uuid playlistID;
        Uuid itemID;
        friend bool operator==(const PropertiesPick&, const PropertiesPick&) = default;
    };

    AppModel(AppPaths paths, Environment environment);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observed state the views read. Only the model writes it, and only when a value
    // changes, so a recompute that changes nothing wakes no view.
    Observed<bool> isCheckingForUpdates{false};
    Observed<std::vector<WallpaperItem>> items;
    Observed<std::vector<DisplayInfo>> displays;
    Observed<AppSettings> settings;
    Observed<SystemConditions> conditions;
    Observed<std::vector<Playlist>> playlists;
    Observed<std::map<std::string, Uuid>> playlistItemIDs;
    Observed<std::map<std::string, Date>> nextSwitchDates;
    Observed<WEAssetsState> weAssets;
    Observed<bool> isCopyingWEAssets{false};
    Observed<std::set<Uuid>> failedLiveScenes;
    Observed<std::set<Uuid>> heldLiveScenes;
    Observed<std::int64_t> leftoverStills{0};
    Observed<bool> isRemovingLeftoverStills{false};
    Observed<LockScreenSelectionService::Status> lockScreenStatus{LockScreenSelectionService::Off{}};
    Observed<bool> showsLockScreenGuide{false};
    Observed<bool> lockScreenYielded{false};
    Observed<bool> lockScreenYieldStoppedSync{false};
    Observed<std::vector<std::string>> mediaDenied;
    Observed<std::optional<std::string>> assetsBannerDismissed;
    Observed<std::map<std::string, PropertiesPick>> propertiesPicks;

    // Set by the application shell: opens the update window; shows or hides the lock-screen
    // guide panel.
    std::function<void()> onShowUpdateWindow;
    std::function<void(bool shows)> onLockScreenGuideChange;
    // Set by the application shell: quits the application through its normal road.
    std::function<void()> onTerminate;

    // Alerts recorded instead of shown (no presenter). Only grows.
    const std::vector<Alert>& alerts() const { return alerts_; }

    const AppPaths& paths() const { return paths_; }
    ImportServiceInterface& importer() { return *importer_; }
    UpdateCheckerService& updateChecker() { return *updateChecker_; }
    const LibraryStore& library() const { return library_; }
    const RotationController& rotation() const { return *rotation_; }
    const std::map<Uuid, std::int64_t>& liveStillPixels() const { return liveStillPixels_; }

    // True while an import job is neither finished nor failed.
    bool isImporting() const;

    // Displays.
    // Rereads the displays, configures new ones, replaces `displays` and recomputes.
    void refreshDisplays(bool isRecheck);
    // The one-time clean-up of displays an earlier version saved empty.
    void forgetDisplaysSavedEmpty(platform::UserDefaults& defaults);
    // The first display marked primary, else the first display; none without displays.
    std::optional<std::string> primaryDisplayID() const;
    // The saved configuration, or the display's default one; nothing is saved by asking.
    DisplayConfig config(const DisplayInfo& display) const;
    std::optional<WallpaperItem> wallpaper(const DisplayInfo& display) const;
    // The displays showing `item`, in display order.
    std::vector<DisplayInfo> displaysShowing(const WallpaperItem& item) const;

    // Playlists. Every edit writes through the playlist store, refreshes `playlists` and
    // recomputes; an edit that changes nothing writes nothing.
    std::optional<Playlist> playlist(const Uuid& id) const;
    // The library items of `list`, in its order; ids without an item are skipped.
    std::vector<WallpaperItem> wallpapers(const Playlist& list) const;
    std::vector<DisplayInfo> displaysUsingPlaylist(const Uuid& playlistID) const;
    // Whether the menu bar's next-wallpaper command has anything to switch.
    bool canShowNextWallpaper() const;
    // Whether `list` has at least two items with a file in place.
    bool canShowNextWallpaper(const Playlist& list) const;
    // The first default name ("播放列表 %lld", localised) no playlist uses.
    std::string newPlaylistName() const;
    // None when the store does not hold the new playlist afterwards.
    std::optional<Uuid> createPlaylist(std::string_view name, const std::vector<Uuid>& itemIDs);
    void renamePlaylist(const Uuid& playlistID, std::string_view name);
    void deletePlaylist(const Uuid& playlistID);
    void addItems(const std::vector<Uuid>& itemIDs, const Uuid& playlistID);
    void removeItem(const Uuid& itemID, const Uuid& playlistID);
    // The drag-and-drop reorder: `itemID` takes the former place of `targetID`.
    void moveItem(const Uuid& itemID, const Uuid& targetID, const Uuid& playlistID);
    void applyPlaylist(const Uuid& playlistID, const std::string& displayID);
    void applyPlaylistToAll(const Uuid& playlistID);
    // The next wallpaper on every interval rotation.
    void showNextWallpaper();

    // Playback.
    // The pause reasons in force on displays that show something, in `PauseReason` order.
    std::vector<PauseReason> activePauseReasons() const;

    // Settings road: cancels a pending delayed save, applies `change`, saves at once (or
    // 0.5 s after the last change when `saveAfterDelay`) and recomputes.
    void updateSettings(bool saveAfterDelay, const std::function<void(AppSettings&)>& change);
    // The same road for one display's entry, made from the display's defaults when missing.
    void updateConfig(const std::string& displayID, bool saveAfterDelay,
                      const std::function<void(DisplayConfig&)>& change);
    void saveSettings();

    // Display changes. A display id no connected display has still gets its entry.
    void apply(const WallpaperItem& item, const std::string& displayID);
    void clearWallpaper(const std::string& displayID);
    void setMuted(bool muted, const std::string& displayID);
    // Clamped to 0...1 and saved 0.5 s after the last change, so a dragged slider writes once.
    void setVolume(double volume, const std::string& displayID);
    void setScaleMode(ScaleMode mode, const std::string& displayID);
    void applyToAll(const WallpaperItem& item);

    // Settings changes, all saved at once.
    void togglePause();
    void toggleMuteAll();
    void setPauseOption(bool AppSettings::*option, bool on);
    void setIdlePauseMinutes(int minutes);
    void setSyncSystemWallpaper(bool on);
    void setPlayScenesLive(bool on);
    void setScenesTakeMouse(bool on);
    void setSceneMedia(bool on);
    void setFrameRate(FrameRate rate);
    void setSceneQuality(SceneQuality quality);
    void setAutoCheckUpdates(bool on);
    void setLaunchAtLogin(bool on);

    // Puts back the system wallpaper stills earlier runs left; one repair at a time.
    void removeLeftoverStills();
    // Starts the application anew, then quits this one through `onTerminate`.
    void relaunch();
    bool canRelaunch() const;

    // Lock screen and updates.
    void setLockScreenLive(bool on);
    void checkForUpdates();
    void showUpdateFromNotification();

    // ── Live scenes and the crash guard (public) ──

    // ── Wallpaper Engine properties (public) ──

    // ── Library refresh, import summary and animated images (public) ──

    // ── Interface language (public) ──

    // Lifecycle. `start()` once at the end of launching; `tearDown()` once at quit.
    void start();
    void tearDown();
    // Mirrors the login item's real state into the settings; never changes the login item.
    void syncLaunchAtLogin();

    // After a wake: every renderer is made anew and failed scenes get another chance.
    void rebuildAfterWake();
    // Start or stop audio capture and now-playing reading as the renderers want them.
    void updateAudioCapture();
    void updateMediaReading();

    // The lock-screen selection's check that the extension has what it needs to show.
    bool isPublished() const;

    static constexpr const char* kForgotDisplaysSavedEmptyKey = "ForgotDisplaysSavedEmpty";
    static constexpr const char* kAssetsBannerDismissedKey = "WEAssetsBannerDismissed";
    // The version the update checker compares with in a development build.
    static constexpr const char* kDevelopmentVersion = "开发版";
    static constexpr const char* kAppNapReason = "Vorlith shows wallpapers on the desktop";

private:
    template <typename Action>
    auto weakly(Action action);

    void installCallbacks();

    // Displays.
    std::optional<DisplayConfig> newDisplayConfig(const std::vector<DisplayInfo>& current) const;
    std::optional<Uuid> shownItemID(const DisplayInfo& display) const;

    // Playback.
    void recompute();
    std::vector<WallpaperItem> playableItems() const;
    std::set<std::string, std::less<>> pausedDisplayIDs() const;
    bool showsMotion(const DisplayInfo& display) const;
    bool someMovingDisplayPlaysUnder(const SystemConditions& conditions) const;
    bool coverageCanMatter() const;
    bool idleCanMatter() const;
    DisplayPlayback playback(const DisplayInfo& display) const;
    void logPauseChanges(const std::vector<DisplayPlayback>& playbacks);

    // ── Live scenes and the crash guard (private) ──
    std::optional<LiveScene> liveScene(const WallpaperItem& item) const;

    // ── Wallpaper Engine properties (private) ──
    std::map<std::string, WEValue> weValues(const WallpaperItem& item) const;

    // ── Library refresh, import summary and animated images (private) ──
    void refreshItems();

    // ── Interface language (private) ──

    // Playlists.
    void writePlaylist(const Playlist& edited, std::string_view failureTitle);
    void routeAudioSpectrum(std::span<const float> spectrum);

    // Alerts and hand-offs.
    bool present(const Alert& alert);
    void showAlert(std::string_view title, const std::exception& error);
    void showAlert(std::string_view title, std::string_view message);
    void showUndoFailure(const std::exception_ptr& error);
    void lockScreenSelectionChanged();
    void lockScreenYield();
    void showLockScreenStillShown();

    AppPaths paths_;
    platform::Scheduler& scheduler_;
    platform::UserDefaults& defaults_;
    AlertPresenter* alertPresenter_;
    std::function<std::vector<DisplayInfo>()> readDisplays_;
    std::optional<std::string> appVersion_;
    std::string build_;
    bool captureSystemAudio_;
    Capabilities capabilities_;
    platform::Logger log_;

    // The stores come before the services that hold them.
    LibraryStore library_;
    SettingsStore settingsStore_;
    PlaylistStore playlistStore_;
    WEPropertiesStore weProperties_;

    std::unique_ptr<MouseTrackerService> mouseTracker_;
    std::unique_ptr<SystemAudioSpectrumService> audio_;
    std::unique_ptr<NowPlayingMonitorService> nowPlaying_;
    std::unique_ptr<SystemMonitorService> systemMonitor_;
    std::unique_ptr<RotationController> rotation_;
    std::unique_ptr<VideoVariantStoreService> videoVariants_;
    std::unique_ptr<WallpaperManagerService> manager_;
    std::unique_ptr<SystemWallpaperSyncService> systemWallpaper_;
    std::unique_ptr<LockScreenPublisherService> lockScreen_;
    std::unique_ptr<LockScreenSelectionService> lockScreenSelection_;
    std::unique_ptr<ImportServiceInterface> importer_;
    std::unique_ptr<UpdateCheckerService> updateChecker_;
    std::unique_ptr<UpdateInstallerService> updateInstaller_;

    std::map<std::string, std::vector<PauseReason>> loggedPauseReasons_;
    std::vector<Alert> alerts_;
    // The pixel measure of the live-scene still already written per item; without an
    // entry the next still is written whatever its size.
    std::map<Uuid, std::int64_t> liveStillPixels_;
    platform::LaunchAtLogin* launchAtLogin_;
    platform::Relauncher* relauncher_;
    platform::AppNapPrevention* appNapPrevention_;
    platform::Timer pendingSave_;
    platform::Timer displayRecheck_;
    platform::Workers* workers_;
    std::function<ModifierFlags()> readModifierFlags_;
    ObserveScreenChanges observeScreenChanges_;
    ScreenObservation screenObserver_;

    // ── Live scenes and the crash guard (fields) ──

    // ── Wallpaper Engine properties (fields) ──

    // ── Library refresh, import summary and animated images (fields) ──

    // ── Interface language (fields) ──

    // Callbacks hold the model through this token; it goes first when the model goes, so a
    // late callback does nothing.
    std::shared_ptr<AppModel*> lifetime_ = std::make_shared<AppModel*>(this);
};

template <typename Action>
auto AppModel::weakly(Action action) {
    std::weak_ptr<AppModel*> weak = lifetime_;
    return [weak, action](auto&&... arguments) {
        if (auto self = weak.lock()) action(**self, std::forward<decltype(arguments)>(arguments)...);
    };
}

}  // namespace vorlith
