#pragma once

#include "app/model/Alert.h"
#include "app/model/AppLanguage.h"
#include "app/model/DisplayPlayback.h"
#include "app/model/KnownDifferencesCache.h"
#include "app/model/LibraryItemEditor.h"
#include "app/model/LiveSceneGuard.h"
#include "app/model/LiveStillKeeper.h"
#include "app/model/PlaybackPlanner.h"
#include "app/model/PropertiesPick.h"
#include "app/model/SceneIssueReport.h"
#include "app/model/ThumbnailCache.h"
#include "app/model/WEAssetsInstaller.h"
#include "app/model/WEAssetsState.h"
#include "app/model/WEPropertiesEditor.h"
#include "app/model/services/ServiceFactory.h"
#include "core/live/LiveSceneTrials.h"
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
#include "core/scene/WESceneDifference.h"
#include "platform/base/Observed.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/FileRevealer.h"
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
        // Whether live scenes can draw here: a graphics device exists and the scene engine
        // draws on it.
        bool sceneGPU = false;
        // Whether a graphics device exists at all, even one the scene engine cannot draw on
        // yet; only tells the two reasons for `sceneGPU` being false apart.
        bool graphicsDevice = false;
    };

    // The keyboard modifier flags in the platform's bit layout; only the Option key
    // (`kOptionKeyMask`) matters to the model.
    using ModifierFlags = LiveSceneGuard::ModifierFlags;
    static constexpr ModifierFlags kOptionKeyMask = LiveSceneGuard::kOptionKeyMask;

    // Hands the live scenes' part of the capabilities to `settled` once, on the main thread,
    // when the machine's graphics device has been probed; at once when that is known already.
    using SceneDeviceSettled = std::function<void(bool sceneGPU, bool graphicsDevice)>;
    using SceneDeviceProbe = std::function<void(SceneDeviceSettled settled)>;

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
        // Where `sceneGPU` and `graphicsDevice` come from when the device is probed while the
        // application starts; asked once by `start()`. None: `capabilities` holds them.
        SceneDeviceProbe sceneDeviceProbe;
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
        // Shows an item's file in the file manager; none shows nothing.
        platform::FileRevealer* fileRevealer = nullptr;
    };

    using PropertiesPick = vorlith::PropertiesPick;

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
    // Web pages that stopped for good this session, with why (shown on their cards).
    Observed<std::map<Uuid, std::string>> failedWebPages;
    // Those of `failedLiveScenes` whose process was ended; an id here counts only while it
    // is in `failedLiveScenes` too.
    std::set<Uuid> endedLiveScenes;
    Observed<std::set<Uuid>> heldLiveScenes;
    // True while the machine's graphics device is being probed: scenes show their stills
    // meanwhile, without a reason yet, and play once it says they can.
    Observed<bool> isProbingSceneDevice{false};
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
    // The main loop the model runs on, for the views' own short delays.
    platform::Scheduler& scheduler() { return scheduler_; }
    ImportServiceInterface& importer() { return *importer_; }
    UpdateCheckerService& updateChecker() { return *updateChecker_; }
    UpdateInstallerService& updateInstaller() { return *updateInstaller_; }
    LockScreenSelectionService& lockScreenSelection() { return *lockScreenSelection_; }
    // The running version; none in a build without one.
    const std::optional<std::string>& appVersion() const { return appVersion_; }
    const LibraryStore& library() const { return library_; }
    const RotationController& rotation() const { return *rotation_; }
    const std::map<Uuid, std::int64_t>& liveStillPixels() const { return liveStills_.pixels(); }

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
    // The next wallpaper of the rotation `displayID` runs now; nothing without one.
    void showNextWallpaper(const std::string& displayID);
    // The playlist editor's write: `change` is applied to the store's copy of the playlist
    // (not to a view's), and only a real change is saved ("无法保存播放列表" on a store
    // error, the change staying in memory) and recomputed. A playlist gone meanwhile is
    // left alone.
    void editPlaylist(const Uuid& playlistID, const std::function<void(Playlist&)>& change);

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

    // Why a scene item that has a live package shows its still, in the order the reasons
    // are checked.
    enum class StillReason {
        perspectiveScene,
        liveOff,
        noAssets,
        invalidAssets,
        noGPU,
        suspected,
        optionKey,
        failed,
        // Failed because its process was ended: it crashed, stopped answering, or overran a
        // frame, its load or its memory.
        ended
    };
    using LiveSceneHold = LiveSceneGuard::Hold;
    // The reason in one line of the current language.
    static std::string summary(StillReason reason);

    // Per scene item, how this engine shows it differently from Wallpaper Engine, as its
    // scan found; an item without an entry has not been scanned.
    Observed<std::map<Uuid, std::vector<WESceneDifference>>> sceneDifferences;

    // The live scene to run for the item now; none for anything that shows a still.
    std::optional<LiveScene> liveScene(const WallpaperItem& item) const;
    bool playsLive(const WallpaperItem& item) const;
    // Fills `sceneDifferences` for a scene item with a live package, in the background
    // (through the disk cache in the item's folder). Without `again` an item already known
    // is left alone; one scan per item runs at a time, and requests with `again` while it
    // runs fold into one repeat after it. `done` is called on the main thread when the
    // scan this call started and its repeat have ended, or at once when none started.
    void scanKnownDifferences(const WallpaperItem& item, bool again, std::function<void()> done = {});
    // The scene engine's scan of a scene's known differences, set once by the application
    // before anything is scanned; without one no scene is scanned (a process that does not
    // link the engine).
    void setSceneDifferenceScan(SceneDifferenceScan scan) { scanSceneDifferences_ = std::move(scan); }
    // Why a scene item with a live package shows its still; none when it plays live or is
    // no live-scene candidate at all.
    std::optional<StillReason> stillReason(const WallpaperItem& item) const;
    // Why a scene shows its still, in words a person understands ("显示静止画面：…"),
    // naming the missing file when the assets are incomplete; none while it plays live.
    std::optional<std::string> stillText(const WallpaperItem& item) const;
    // The crash guard's answers over `items` (see `LiveSceneGuard`); a retry recomputes,
    // and failures of this run stay failed.
    std::optional<LiveSceneHold> liveSceneHold(const WallpaperItem& item) const;
    std::vector<WallpaperItem> suspectedLiveScenes() const;
    bool holdsLiveScenesForOptionKey() const;
    bool canRetryLiveScenes() const;
    void retryLiveScenes(const std::optional<WallpaperItem>& item);
    // The first step of `start()`.
    void startLiveSceneGuard();
    const LiveSceneTrials& trials() const { return liveSceneGuard_.trials(); }

    // ── Scene issue report and the settings window's questions (public) ──
    // The facts a report of the scene's problem carries (see `SceneIssueReport`).
    SceneIssueReport sceneIssueReport(const WallpaperItem& item) const;
    // The known differences a scene item's card shows: none without a live package, and
    // none about music while scenes show what plays.
    std::vector<WESceneDifference> shownDifferences(const WallpaperItem& item) const;
    const Capabilities& capabilities() const { return capabilities_; }
    // Saves the interface language the user chose; it shows from the next launch.
    void chooseLanguage(AppLanguage choice);

    // ── Wallpaper Engine properties (public) ──
    // The property editor's answers for the model's displays and items (see
    // `WEPropertiesEditor`). Every edit and reset recomputes.
    using PropertiesTarget = WEPropertiesEditor::PropertiesTarget;
    Observed<std::int64_t> weValuesRevision{0};
    std::optional<WEProject> weProject(const WallpaperItem& item) const;
    bool hasWEProperties(const WallpaperItem& item) const;
    std::vector<WallpaperItem> propertiesChoices(const DisplayInfo& display) const;
    std::optional<WallpaperItem> propertiesWallpaper(const DisplayInfo& display) const;
    bool isPropertiesPick(const WallpaperItem& item, const DisplayInfo& display) const;
    void pickPropertiesWallpaper(const WallpaperItem& item, const DisplayInfo& display);
    std::optional<PropertiesTarget> propertiesTarget(const WallpaperItem& item,
                                                     const std::optional<std::string>& preferredDisplayID) const;
    std::map<std::string, WEValue> weValues(const WallpaperItem& item) const;
    void setWEProperty(const WallpaperItem& item, const std::string& key, const WEValue& value);
    void resetWEProperties(const WallpaperItem& item);

    // ── Library refresh, import summary and animated images (public) ──
    // Whether an animated-image item is large enough to be offered the conversion to
    // video, filled lazily by `canConvertToVideo`; the cards observe it to ask again.
    Observed<std::map<Uuid, bool>> largeGIFs;
    // Loaded thumbnail images by item; the model drops those of items that lost their
    // thumbnail or left the library.
    ThumbnailCache& thumbnails() { return thumbnails_; }
    // Whether a card offers the conversion to video. Never blocks: an item not measured
    // yet answers false and is measured in the background, once per run.
    bool canConvertToVideo(const WallpaperItem& item);
    // Asks the user, then queues the conversion of the item (still a GIF item by then).
    void convertToVideo(const WallpaperItem& item);
    // Gives the image items whose file is an animated PNG or WebP the kind `gif`, in one
    // batch update of `library`. The files are read on `workers`; `done` gets, on the main
    // thread, whether any item changed or the store's error. Neither the store nor `done`
    // is touched once `owner` has expired.
    using AnimatedImagesDetected = std::function<void(platform::BackgroundResult<bool>& changed)>;
    static void detectAnimatedImages(LibraryStore& library, platform::Workers& workers, platform::Scheduler& scheduler,
                                     platform::LifetimeToken::Watch owner, AnimatedImagesDetected done);

    // ── Wallpaper Engine assets (public) ──
    // The assets installer's operations (see `WEAssetsInstaller`). An install makes every
    // live scene load again and retries the failed ones; a removal shows their stills.
    void installWEAssets(const std::filesystem::path& chosen);
    void removeWEAssets();
    std::int64_t weAssetsGeneration() const { return weAssetsInstaller_.generation(); }
    // How many library scenes would play live once the assets are ready; 0 when they are.
    std::int64_t scenesWaitingForAssets() const;
    // Whether the library window shows its banner about scenes that wait for the assets.
    bool showsAssetsBanner() const;
    void dismissAssetsBanner();

    // ── Renaming and deleting items (public) ──
    // The item editor's operations (see `LibraryItemEditor`). A delete also clears the
    // displays that show the item, the crash guard's record, per-item caches and
    // conversion jobs.
    void rename(const WallpaperItem& item, std::string_view name);
    void deleteItem(const WallpaperItem& item);
    void deleteItems(const std::vector<WallpaperItem>& items);
    void revealInFinder(const WallpaperItem& item);

    // ── Interface language (public) ──
    // The interface language the user chose, as saved; a change shows after a relaunch.
    Observed<AppLanguage> language;
    // Follows a choice saved meanwhile (the settings window, another instance).
    void syncLanguage();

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
    static constexpr const char* kAssetsBannerDismissedKey = WEAssetsInstaller::kBannerDismissedKey;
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
    // Plans the displays' playback and hands the plan to the services and the views.
    void recompute();
    // A planner over the model's state now, with the system monitor's conditions.
    PlaybackPlanner planner() const;
    void logPauseChanges(const std::map<std::string, std::vector<PauseReason>>& reasons);
    // Logs once why each shown scene shows its still, again only when the reason changes.
    void logStillReasons();

    // ── Live scenes and the crash guard (private) ──
    // Whether a scene item's package is on disk (asked once per item and run).
    bool hasLivePackage(const WallpaperItem& item) const;
    // Whether the item's scan found a 3D scene; false while none is known.
    bool isPerspectiveScene(const WallpaperItem& item) const;
    // "scene/<project's scene file>.pkg" in the item's folder; none when the project names
    // nothing usable.
    std::optional<std::filesystem::path> scenePackagePath(const WallpaperItem& item) const;
    bool hasPackageOnDisk(const WallpaperItem& item) const;
    // Whether the crash guard's holds mean anything for the item now.
    bool holdsApply(const WallpaperItem& item) const;
    // After the assets were installed or removed: every item scanned in this run is scanned
    // again, one after another, in the order of `items`.
    void rescanKnownDifferences();
    void rescanInTurn(std::shared_ptr<const std::vector<WallpaperItem>> scanned, std::size_t next);
    // Takes the probed device's answer; replans once the model has started.
    void settleSceneDevice(bool sceneGPU, bool graphicsDevice);

    // ── Wallpaper Engine properties (private) ──
    WEPropertiesEditor::DisplayShows propertiesDisplay(const DisplayInfo& display) const;
    // An edit or a reset changed the item's values in force.
    void weValuesChanged(const Uuid& itemID);

    // ── Library refresh, import summary and animated images (private) ──
    // Brings `items` up to date with the library store and drops what depended on items
    // that went: the assets banner's dismissal, cached thumbnails, GIF measurements.
    void refreshItems();
    // The library store's items, the one it lists last first: what `items` shows.
    std::vector<WallpaperItem> libraryItemsNewestFirst() const;
    // What each item of `list` plays, reusing what was resolved for the unchanged items of
    // `old`.
    std::map<Uuid, LibraryStore::EntryURL> resolveEntries(const std::vector<WallpaperItem>& list,
                                                          const std::vector<WallpaperItem>& old) const;
    // Whether a new item is a live scene that cannot play before the assets are installed.
    bool waitsForWEAssets(const WallpaperItem& item) const;
    // Tells the user what a workshop batch imported and what it skipped.
    void showImportSummary(const WEImportSummary& summary);
    // The start-up detection of animated images; refreshes and recomputes when items
    // changed, logs a failed save.
    void startAnimatedImageDetection();

    // ── Wallpaper Engine assets (private) ──
    // A new assets folder is in place: every live scene loads again, failed ones included.
    void weAssetsInstalled();

    // ── Renaming and deleting items (private) ──
    // A delete's step before the files go: the displays that show the item let it go.
    void letGoOfDeletedItem(const Uuid& itemID);
    // Clears everything of the model that refers to an item gone from the library.
    void forgetDeletedItem(const Uuid& itemID);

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
    SceneDeviceProbe sceneDeviceProbe_;
    // Set at the end of `start()`: a device probed before then is planned by its first
    // recompute.
    bool started_ = false;
    platform::Logger log_;
    std::map<Uuid, std::string> loggedStills_;

    // The stores come before the services that hold them.
    LibraryStore library_;
    SettingsStore settingsStore_;
    PlaylistStore playlistStore_;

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
    platform::LaunchAtLogin* launchAtLogin_;
    platform::Relauncher* relauncher_;
    platform::AppNapPrevention* appNapPrevention_;
    platform::Timer pendingSave_;
    platform::Timer displayRecheck_;
    platform::Workers* workers_;
    ObserveScreenChanges observeScreenChanges_;
    ScreenObservation screenObserver_;

    // ── Live scenes and the crash guard (fields) ──
    LiveSceneGuard liveSceneGuard_;
    // Per item: the live scene found for its package (none when there is no package), and
    // whether it has a package. Filled on first use.
    mutable std::map<Uuid, std::optional<LiveScene>> liveScenes_;
    mutable std::map<Uuid, bool> livePackages_;
    // Known-difference scans running now, and those asked to run once more after.
    std::set<Uuid> scanningDifferences_;
    std::set<Uuid> rescanningDifferences_;
    SceneDifferenceScan scanSceneDifferences_;

    // ── Live stills (fields) ──
    LiveStillKeeper liveStills_;

    // ── Wallpaper Engine properties (fields) ──
    WEPropertiesEditor weEditor_;

    // ── Library refresh, import summary and animated images (fields) ──
    ThumbnailCache thumbnails_{ThumbnailCache::modelCostLimit};
    // Items whose size is being measured now.
    std::set<Uuid> checkingGIFs_;
    // False until `items` was first filled (at construction): the items found at launch
    // are not new to anybody.
    bool itemsShown_ = false;
    // What each item of `items` plays; none for an item whose entry cannot play. Resolved
    // when the item enters `items` (loaded, added or changed), never on a recompute.
    std::map<Uuid, LibraryStore::EntryURL> entries_;

    // ── Wallpaper Engine assets (fields) ──
    WEAssetsInstaller weAssetsInstaller_;

    // ── Renaming and deleting items (fields) ──
    LibraryItemEditor itemEditor_;

    // Callbacks hold the model through this token; it goes first when the model goes, so a
    // late callback does nothing.
    platform::LifetimeToken lifetime_;
};

template <typename Action>
auto AppModel::weakly(Action action) {
    return lifetime_.wrap([this, action = std::move(action)](auto&&... arguments) mutable {
        action(*this, std::forward<decltype(arguments)>(arguments)...);
    });
}

}  // namespace vorlith
