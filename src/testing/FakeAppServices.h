/*
 * Lets tests drive the application model without the real services: what the model calls is stored
 * in public fields, and tests set fields or call helpers that fire the callbacks the model
 * installed. The model receives a FakeServiceFactory, whose make methods hand over ownership of a
 * fake and keep a raw pointer to it. Such a pointer is null until the model asks for that service,
 * and usable only while the model keeps the service alive. Completion functions are held until the
 * test runs them, so the test decides when slow work ends. Nothing here locks, so calls from
 * several threads need outside ordering.
 */
#pragma once

// Recording fakes of the services the application model owns, and a factory that makes
// them. They keep the services' contracts where the model can see them: the wallpaper
// manager's slots follow `apply`, its aggregates and spectrum delivery skip paused
// displays, the variant store reacts only to changes.

#include "app/model/Alert.h"
#include "app/model/services/ServiceFactory.h"
#include "testing/FakeLockScreenManifest.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorlith::testing {

// Models each display as a slot that follows the latest `apply`. A slot plays when it has a
// renderer and a pushed playback that is not paused; the wishes for mouse, spectrum and media
// count only for playing slots.
class FakeWallpaperManager final : public WallpaperManagerService {
public:
    struct Slot {
        // The last playback applied with both an item and an entry URL; empty while the display
        // has nothing to show.
        std::optional<DisplayPlayback> pushed;
        bool hasRenderer = false;
        // Set by rebuildAll; the next `apply` then counts a new renderer even if the playback is
        // unchanged.
        bool needsNewRenderer = false;
        // Counts on while the display stays listed, even through times with nothing to show. A
        // display that leaves the list loses its slot and starts again at 0.
        int renderersMade = 0;
        // What the slot's renderer wants; tests set these.
        bool rendererWantsMouse = false;
        bool rendererWantsSpectrum = false;
        bool rendererWantsMedia = false;
        std::vector<std::vector<float>> spectra;
    };
    // A requested frame. Nothing answers it until the test calls `done`, with a frame or with none
    // for a failed capture.
    struct CaptureRequest {
        std::string displayID;
        std::function<void(std::optional<DisplayFrame>)> done;
    };

    void apply(const std::vector<DisplayPlayback>& playbacks) override {
        applied.push_back(playbacks);
        // Displays missing from the new list lose their slots, wishes and counts included, so an
        // empty list removes every slot.
        std::erase_if(slots, [&](const auto& entry) {
            return std::none_of(playbacks.begin(), playbacks.end(),
                                [&](const DisplayPlayback& playback) { return playback.display.displayID == entry.first; });
        });
        for (const auto& playback : playbacks) {
            auto& slot = slots[playback.display.displayID];
            // With nothing to show the renderer goes, but the slot stays, and with it the wishes a
            // test has set and the count of renderers made.
            if (!playback.item || !playback.entryURL) {
                slot.hasRenderer = false;
                slot.pushed.reset();
                continue;
            }
            // The renderer survives only if item id, entry URL and live scene are all unchanged
            // and no rebuild is due. Pausing the same item leaves renderersMade at 1; a new entry
            // URL, or rebuildAll followed by the same playback, takes it to 2. The checks on
            // `pushed` and its item come before the reads through them.
            bool keeps = slot.hasRenderer && slot.pushed && !slot.needsNewRenderer && slot.pushed->item &&
                         slot.pushed->item->id == playback.item->id && slot.pushed->entryURL == playback.entryURL &&
                         slot.pushed->liveScene == playback.liveScene;
            if (!keeps) {
                slot.hasRenderer = true;
                slot.needsNewRenderer = false;
                ++slot.renderersMade;
            }
            // Stored even when the renderer is kept, as this is how a change of `paused` reaches
            // playing().
            slot.pushed = playback;
        }
        // Once for the whole call, however many displays it lists.
        ++catcherRefreshes;
    }
    void captureFrame(const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done) override {
        captures.push_back({displayID, std::move(done)});
    }
    // The three answers are worked out from the slots at each call, so pausing the last display
    // that wants something turns the answer false without further bookkeeping.
    bool wantsMouseEvents() const override { return anyPlaying(&Slot::rendererWantsMouse); }
    bool wantsAudioSpectrum() const override { return anyPlaying(&Slot::rendererWantsSpectrum); }
    bool wantsMedia() const override { return anyPlaying(&Slot::rendererWantsMedia); }
    void deliverAudioSpectrum(std::span<const float> spectrum) override {
        for (auto& [id, slot] : slots) {
            // The span owns nothing, so the values are copied for the test to read after the
            // caller's buffer has changed or gone.
            if (playing(slot) && slot.rendererWantsSpectrum) slot.spectra.emplace_back(spectrum.begin(), spectrum.end());
        }
    }
    void mouseMoved(GlobalPoint point) override { moves.push_back(point); }
    void mouseButton(bool down, GlobalPoint point, bool caught) override {
        buttons.push_back({down, point, caught});
    }
    bool scenesTakeMouse() const override { return takesMouse; }
    void setScenesTakeMouse(bool take) override {
        // Repeating the current value refreshes nothing. As takesMouse starts true, a first call
        // with true leaves catcherRefreshes alone.
        if (take == takesMouse) return;
        takesMouse = take;
        ++catcherRefreshes;
    }
    void refreshCatchers() override { ++catcherRefreshes; }
    void setMedia(SceneMedia value) override {
        media = std::move(value);
        ++mediaAssignments;
    }
    // Only marks the slots. The old renderers still count as playing, and renderersMade rises at
    // the next `apply`.
    void rebuildAll() override {
        ++rebuilds;
        for (auto& [id, slot] : slots) {
            if (slot.hasRenderer) slot.needsNewRenderer = true;
        }
    }
    void rebuildMediaScenes() override { ++mediaRebuilds; }
    void tearDownAll() override {
        ++tearDowns;
        // Wishes set by the test go with the slots and must be set again after a later `apply`.
        slots.clear();
    }

    // Fires the renderer-side change callbacks, as a renderer's wish changing does.
    void wantsSpectrumOn(std::uint32_t displayID, bool wants) {
        // Makes the slot if the display is not known yet. Such a slot has no renderer, so
        // wantsAudioSpectrum() does not count it until an `apply` gives the display something to
        // play; that `apply` keeps the wish.
        slots[displayID].rendererWantsSpectrum = wants;
        if (onWantsAudioSpectrumChange) onWantsAudioSpectrumChange();
    }

    struct Button {
        bool down;
        GlobalPoint point;
        bool caught;
    };
    std::map<std::uint32_t, Slot> slots;
    std::vector<std::vector<DisplayPlayback>> applied;
    std::vector<CaptureRequest> captures;
    std::vector<GlobalPoint> moves;
    std::vector<Button> buttons;
    bool takesMouse = true;
    // Rises with each `apply`, each refreshCatchers and each real change in setScenesTakeMouse, so
    // tests do best to compare it before and after a step.
    int catcherRefreshes = 0;
    SceneMedia media;
    int mediaAssignments = 0;
    int rebuilds = 0;
    int mediaRebuilds = 0;
    int tearDowns = 0;

private:
    static bool playing(const Slot& slot) { return slot.hasRenderer && slot.pushed && !slot.pushed->paused; }
    // `wish` points to one of the bool members of Slot, so one search serves all three questions.
    bool anyPlaying(bool Slot::*wish) const {
        return std::any_of(slots.begin(), slots.end(),
                           [&](const auto& entry) { return playing(entry.second) && entry.second.*wish; });
    }
};

class FakeFullscreenMonitor final : public FullscreenMonitorService {
public:
    void setPollingEnabled(bool enabled) override { polling = enabled; }
    void updateDisplays(const std::vector<DisplayInfo>& displays) override { displayUpdates.push_back(displays); }
    std::optional<bool> polling;  // none until first set
    std::vector<std::vector<DisplayInfo>> displayUpdates;
};

class FakeIdleMonitor final : public IdleMonitorService {
public:
    // The limit is empty both before the first call and after a call that removes it; `calls`
    // tells the two apart.
    void setLimit(std::optional<double> seconds) override {
        limit = seconds;
        ++calls;
    }
    std::optional<double> limit;
    int calls = 0;
};

// Holds the two nested monitors by value, so the references it gives out last as long as this
// object does.
class FakeSystemMonitor final : public SystemMonitorService {
public:
    void start() override { ++starts; }
    const SystemConditions& conditions() const override { return current; }
    FullscreenMonitorService& fullscreen() override { return fullscreenMonitor; }
    IdleMonitorService& idle() override { return idleMonitor; }

    // Changes the conditions and reports them, as the real monitor's coalesced report does.
    void change(const std::function<void(SystemConditions&)>& edit) {
        // The edit comes first, so a listener that reads conditions() from the callback sees the
        // new values. Writing to `current` directly changes them without a report.
        edit(current);
        if (onChange) onChange();
    }

    SystemConditions current;
    FakeFullscreenMonitor fullscreenMonitor;
    FakeIdleMonitor idleMonitor;
    int starts = 0;
};

class FakeMouseTracker final : public MouseTrackerService {
public:
    // Empty until the first call, which lets a test tell "switched off" from "never set".
    void setEnabled(bool value) override { enabled = value; }
    std::optional<bool> enabled;
};

// The active flag and the capture counts are independent: setActive starts nothing, and
// startCapture does not make isActive() true.
class FakeAudioSpectrum final : public SystemAudioSpectrumService {
public:
    bool isActive() const override { return active; }
    void setActive(bool value) override { active = value; }
    void startCapture() override { ++starts; }
    void stopCapture() override { ++stops; }
    // Keeps every text, repeats included, so a test sees each call and not just the first.
    void logFailureOnce(const std::string& text) override { failures.push_back(text); }
    bool active = false;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> failures;
};

class FakeNowPlayingMonitor final : public NowPlayingMonitorService {
public:
    SceneMedia media() const override { return current; }
    std::vector<std::string> denied() const override { return deniedPlayers; }
    void setActive(bool value) override { active = value; }
    void requestAccess() override { ++accessRequests; }
    void forget() override { ++forgets; }
    SceneMedia current;
    std::vector<std::string> deniedPlayers;
    std::optional<bool> active;
    int accessRequests = 0;
    int forgets = 0;
};

class FakeVideoVariantStore final : public VideoVariantStoreService {
public:
    bool canWork() const override { return working; }
    void setCanWork(bool value) override {
        // Only changes are recorded. From the initial true, the calls true, false, false, true
        // leave `transitions` holding false, true.
        if (value == working) return;
        working = value;
        transitions.push_back(value);
    }
    void clearFailed() override { ++failedClears; }
    void sweep() override { ++sweeps; }
    bool working = true;
    std::vector<bool> transitions;
    int failedClears = 0;
    int sweeps = 0;
};

// Stores requests without acting on them. Removing leftover stills keeps `done` for the test to
// call and leaves `leftovers` as it was, so a test that wants a new count sets it itself.
class FakeSystemWallpaperSync final : public SystemWallpaperSyncService {
public:
    struct Update {
        std::vector<DisplayPlayback> playbacks;
        bool enabled;
        bool handedOff;
    };
    void start() override { ++starts; }
    void update(const std::vector<DisplayPlayback>& playbacks, bool enabled, bool handedOff) override {
        updates.push_back({playbacks, enabled, handedOff});
    }
    void restoreAll() override { ++restores; }
    std::int64_t leftoverStillCount() const override { return leftovers; }
    void removeLeftoverStills(std::function<void(bool)> done) override { removals.push_back(std::move(done)); }
    std::vector<Update> updates;
    int starts = 0;
    int restores = 0;
    std::int64_t leftovers = 0;
    std::vector<std::function<void(bool)>> removals;
};

class FakeLockScreenPublisher final : public LockScreenPublisherService {
public:
    // Holds copies of the arguments, so an entry still shows what was passed after the model has
    // moved on.
    struct Update {
        std::vector<DisplayPlayback> playbacks;
        AppSettings settings;
        std::optional<std::string> primaryDisplayID;
    };
    void update(const std::vector<DisplayPlayback>& playbacks, const AppSettings& settings,
                const std::optional<std::string>& primaryDisplayID) override {
        updates.push_back({playbacks, settings, primaryDisplayID});
    }
    void deleteUnusedStills() override { ++stillDeletions; }
    // Needs `current` to be set. The factory does so; a test that builds this fake by itself must
    // do it before calling manifest().
    const LockScreenManifest& manifest() const override { return *current; }
    std::filesystem::path manifestFile() const override { return file; }
    std::vector<Update> updates;
    int stillDeletions = 0;
    // Made by `makeManifest` (FakeLockScreenManifest.h).
    std::shared_ptr<LockScreenManifest> current;
    std::filesystem::path file;
};

// Turning on or off is only counted. The status stays as it is until the test assigns
// currentStatus, which lets it play a slow or refused change.
class FakeLockScreenSelection final : public LockScreenSelectionService {
public:
    Status status() const override { return currentStatus; }
    bool showsGuide() const override { return guide; }
    void setShowsGuide(bool shows) override { guide = shows; }
    void start(bool enabled) override { starts.push_back(enabled); }
    void turnOn() override { ++turnOns; }
    void turnOff() override { ++turnOffs; }
    // The same text whatever the exception, so tests can compare with failureReason.
    std::string reason(const std::exception_ptr&) const override { return failureReason; }
    void openWallpaperSettings() override { ++settingsOpened; }
    Status currentStatus = Off{};
    bool guide = false;
    std::vector<bool> starts;
    int turnOns = 0;
    int turnOffs = 0;
    int settingsOpened = 0;
    std::string failureReason = "原因";
};

class FakeImportService final : public ImportServiceInterface {
public:
    const std::vector<ImportJob>& jobs() const override { return currentJobs; }
    std::int64_t runs() const override { return runCount; }
    void cancel(const Uuid& jobID) override { cancelled.push_back(jobID); }
    // Like the real service, a second request for an item being converted is ignored.
    void convertToVideo(const WallpaperItem& item) override {
        // Two requests for one item before finishConversion leave a single entry in `converted`.
        // After finishConversion the item is accepted again and appears a second time.
        if (isConverting(item.id)) return;
        converted.push_back(item.id);
        converting.insert(item.id);
    }
    bool isConverting(const Uuid& itemID) const override { return converting.count(itemID) != 0; }

    // A conversion job ending: the item is no longer being converted.
    void finishConversion(const Uuid& itemID) { converting.erase(itemID); }
    // The end of a workshop batch, reported as the real service does.
    void finishWEImport(const WEImportSummary& summary) {
        if (onWEImportFinished) onWEImportFinished(summary);
    }

    std::vector<ImportJob> currentJobs;
    std::int64_t runCount = 0;
    std::vector<Uuid> cancelled;
    // Every accepted conversion request, in order.
    std::vector<Uuid> converted;
    // The items with a conversion job now; tests may add to it.
    std::set<Uuid> converting;
};

// Checks stay open in `pending` until finish() answers them one at a time, oldest first.
class FakeUpdateChecker final : public UpdateCheckerService {
public:
    std::optional<UpdateRelease> available() const override { return offered; }
    void checkNow(std::function<void(CheckResult)> done) override { pending.push_back(std::move(done)); }
    void markSeen() override { ++seen; }
    void setAutomaticChecks(bool enabled) override { automatic.push_back(enabled); }

    // Answers the oldest running check.
    void finish(CheckResult result) {
        // Needs at least one running check. The function is taken off the queue before it is
        // called, so it may start another check from inside; that one goes to the back and waits
        // for its own finish().
        auto done = std::move(pending.front());
        pending.pop_front();
        ++finished;
        done(std::move(result));
    }

    std::optional<UpdateRelease> offered;
    std::deque<std::function<void(CheckResult)>> pending;
    // Running and answered checks together. With two running the sum is 2 + 0, and after one
    // finish() it is 1 + 1, so answering does not change it.
    int checks() const { return static_cast<int>(pending.size()) + finished; }
    int finished = 0;
    int seen = 0;
    std::vector<bool> automatic;
};

class FakeUpdateInstaller final : public UpdateInstallerService {
public:
    // Kept so that a test can call it and see what the model would answer.
    void setIsBusy(std::function<bool()> check) override { isBusy = std::move(check); }
    std::function<bool()> isBusy;
};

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
    std::unique_ptr<SystemWallpaperSyncService> makeSystemWallpaperSync(const AppPaths&, FrameCapture capture) override {
        // The capture function comes from the model; holding it lets a test ask for a frame as the
        // real service would.
        syncCapture = std::move(capture);
        return keep(systemWallpaper, "systemWallpaper");
    }
    std::unique_ptr<LockScreenPublisherService> makeLockScreenPublisher(const AppPaths& paths,
                                                                      FrameCapture capture) override {
        publisherCapture = std::move(capture);
        // keep() sets `lockScreen`, so the fake can still be filled in through it before ownership
        // passes to the caller. The manifest must be there by then, as manifest() dereferences it.
        auto made = keep(lockScreen, "lockScreen");
        lockScreen->current = makeManifest(false, {});
        lockScreen->file = paths.wallpaperExtensionDirectory() / "manifest.json";
        return made;
    }
    std::unique_ptr<LockScreenSelectionService> makeLockScreenSelection(SystemWallpaperSyncService&,
                                                                      std::function<bool()> published) override {
        isPublished = std::move(published);
        return keep(lockScreenSelection, "lockScreenSelection");
    }
    std::unique_ptr<ImportServiceInterface> makeImportService(LibraryStore&, const AppPaths&) override {
        return keep(importer, "importer");
    }
    std::unique_ptr<UpdateCheckerService> makeUpdateChecker(const std::string& currentVersion) override {
        checkerVersion = currentVersion;
        return keep(updateChecker, "updateChecker");
    }
    std::unique_ptr<UpdateInstallerService> makeUpdateInstaller() override {
        return keep(updateInstaller, "updateInstaller");
    }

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

    // One name for each make call, in call order, for tests of the order in which services are
    // built.
    std::vector<std::string> made;
    FrameCapture syncCapture;
    FrameCapture publisherCapture;
    std::function<bool()> isPublished;
    std::string checkerVersion;

private:
    // Notes the raw pointer before the owner is handed out. Making the same service twice leaves
    // the pointer at the newer fake and adds its name to `made` again.
    template <typename Fake>
    std::unique_ptr<Fake> keep(Fake*& pointer, const char* name) {
        auto fake = std::make_unique<Fake>();
        pointer = fake.get();
        made.emplace_back(name);
        return fake;
    }
};

// Records alerts and answers them from a script (the first button when the script is empty).
class FakeAlertPresenter final : public AlertPresenter {
public:
    bool present(const Alert& alert) override {
        // Recorded before whilePresenting runs, so that function already finds this alert at the
        // end of `shown`.
        shown.push_back(alert);
        // A modal panel runs other work of the main loop while it waits for the user.
        if (whilePresenting) whilePresenting(alert);
        // Read only after whilePresenting, which may therefore still add the answer for this
        // alert. An alert presented from inside it takes the front answer first. With `answers`
        // holding just false, the first alert gets false and later ones true.
        if (answers.empty()) return true;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Alert> shown;
    std::deque<bool> answers;
    std::function<void(const Alert&)> whilePresenting;
};

}  // namespace vorlith::testing
