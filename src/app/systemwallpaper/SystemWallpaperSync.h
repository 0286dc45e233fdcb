#pragma once

#include "app/model/services/SystemWallpaperServices.h"
#include "app/systemwallpaper/SystemWallpaperSignature.h"
#include "app/systemwallpaper/SystemWallpaperState.h"
#include "app/systemwallpaper/WallpaperAgentControl.h"
#include "core/models/AppPaths.h"
#include "platform/desktop/DesktopImageBackend.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Workers.h"
#include "platform/system/SystemEventSignal.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {

// Keeps the desktop picture of every display a still of the live wallpaper the
// application shows on it, records the user's own picture before first replacing it, and
// gives the user's pictures back when the sync is turned off and at quit; stands aside
// while the lock-screen selection owns the system wallpaper. Main thread only.
//
// The system wallpaper store's own restore channel (every Space at once) needs a store
// this system can edit; without one (`storeFile` absent) the sync restores through the
// desktop-picture calls, as on a system whose store it may not edit.
class SystemWallpaperSync final : public SystemWallpaperSyncService {
public:
    using Signature = SystemWallpaperSignature;

    struct Setup {
        AppPaths paths;
        std::shared_ptr<platform::DesktopImageBackend> backend{};
        FrameCapture captureFrame{};
        std::vector<platform::Duration> captureRetryDelays{};
        platform::Duration powerOffWindow{};
        platform::Scheduler& scheduler;
        platform::Workers& workers;
        // The connected displays now; the stills they show are never deleted.
        std::function<std::vector<DisplayInfo>()> connectedDisplays{};
        // The active Space changed; a coming logout or shutdown. Either may be absent.
        platform::SystemEventSignal* spaceChanges = nullptr;
        platform::SystemEventSignal* powerOffs = nullptr;
        // The system wallpaper store, when this system keeps one (the simulated store).
        std::optional<std::filesystem::path> storeFile{};
        // The system's default desktop picture, shown in place of the store's default.
        std::filesystem::path defaultDesktopPicture = "/System/Library/CoreServices/DefaultDesktop.heic";
        // The agent that owns the store; with `storeFile`, the sync gets a store control.
        std::shared_ptr<WallpaperAgent> agent{};
        AgentWaits agentWaits = AgentWaits::real();
    };

    // Failed store restores in a row after which the store is no longer used.
    static constexpr std::int64_t kStoreRestoreFailureLimit = 2;

    explicit SystemWallpaperSync(Setup setup);
    ~SystemWallpaperSync() override;
    SystemWallpaperSync(const SystemWallpaperSync&) = delete;
    SystemWallpaperSync& operator=(const SystemWallpaperSync&) = delete;

    // SystemWallpaperSyncService
    void start() override;
    void update(const std::vector<DisplayPlayback>& playbacks, bool enabled, bool handedOff) override;
    void restoreAll() override;
    std::int64_t leftoverStillCount() const override;
    void removeLeftoverStills(std::function<void(bool)> done) override;
    void selectionTookOver() override;

    void stopSync(const std::string& displayID);
    void spaceDidChange();
    void willPowerOff();

    // Still names and housekeeping.
    static bool isStillName(std::string_view name);
    bool isStill(const std::filesystem::path& url) const;
    std::set<std::string> deleteUnusedStills(const std::set<std::string>& candidates);
    std::optional<std::set<std::string>> referencedStills();
    void deleteOrphanedStills();

    // Capturing and setting.
    static bool isComplete(const std::filesystem::path& file, Signature::PixelSize pixelSize);
    static platform::DesktopImageOptions stillOptions();

    // Restoring.
    void restore(const DisplayInfo& display);
    std::optional<SystemWallpaperState::Record> firstRecord(const DisplayInfo& display);
    bool isRecorded(const std::string& still) const;
    void saveState();

    // The store snapshot.
    void updateSnapshot();
    void deleteSnapshot();
    SystemWallpaperState::Record originalFromSnapshot(const DisplayInfo& display);
    std::optional<OriginalWallpaper> systemStandIn(const std::string& provider) const;

    // Store edits go through this control only; none where the store is not edited. The
    // lock-screen selection writes through the same one.
    const std::optional<WallpaperAgentControl>& storeControl() const { return storeControl_; }
    bool writingStore() const { return writingStore_; }
    // What the store looks like with the user's pictures where the sync's stills are: the
    // trusted snapshot's nodes merged back. The transform holds its own copies, so it can
    // run on any thread.
    StoreTransaction::StoreTransform restoringStills() const;

    const SystemWallpaperState& state() const { return state_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& stateFile() const { return stateFile_; }
    const std::filesystem::path& snapshotFile() const { return snapshotFile_; }
    const std::map<std::string, Signature>& signatures() const { return signatures_; }
    const std::set<std::string>& pausedPropertyStills() const { return pausedPropertyStills_; }
    const std::map<std::string, std::set<std::string>>& keptStills() const { return keptStills_; }
    const std::map<std::string, OriginalWallpaper>& restoredOriginals() const { return restoredOriginals_; }
    bool isEnabled() const { return isEnabled_; }
    bool isCapturing(const std::string& displayID) const;

    // A restore through the store: the bytes read, the rebuilt store, and whether the
    // desktop-picture call could not do it alone. Public for tests.
    struct StoreRestore {
        std::vector<std::uint8_t> current;
        std::vector<std::uint8_t> restored;
        bool needed = false;
    };
    std::optional<StoreRestore> storeRestore();

private:
    struct Capture;
    struct DeferredUpdate {
        std::vector<DisplayPlayback> playbacks;
        bool enabled = false;
        bool handedOff = false;
    };

    void removeLeftovers();
    void startCapture(const DisplayInfo& display, const Signature& signature, bool provisional,
                      std::optional<platform::Duration> after);
    void runCapture(const std::shared_ptr<Capture>& capture);
    void attemptCapture(const std::shared_ptr<Capture>& capture, std::size_t attempt);
    void captured(const std::shared_ptr<Capture>& capture, std::optional<DisplayFrame> frame);
    bool isCurrent(const Capture& capture) const;
    void setStill(const std::filesystem::path& still, const DisplayInfo& display);
    void reapplyStills();
    bool startStoreRestore();
    std::vector<WallpaperIndex::NodePath> leftoverPaths(const PlistDictionary& store, bool withSnapshot) const;
    std::optional<PlistDictionary> trustedSnapshot() const;
    void replaceLeftovers(std::function<void(bool)> done);
    void markRestorePending();
    void finishStoreRestore(std::exception_ptr error);
    bool showsStillNow();
    std::optional<std::filesystem::path> currentPicture(const DisplayInfo& display);
    std::optional<std::vector<std::uint8_t>> trustedSnapshotBytes() const;
    void takeSnapshot();
    void refreshSnapshot(std::span<const std::uint8_t> storeBytes);
    const platform::Logger& log() const;

    std::filesystem::path directory_;
    std::filesystem::path stateFile_;
    std::filesystem::path snapshotFile_;
    std::shared_ptr<platform::DesktopImageBackend> backend_;
    FrameCapture captureFrame_;
    SystemWallpaperState state_;
    bool isEnabled_ = false;
    std::map<std::string, DisplayInfo> displays_;
    std::map<std::string, Signature> signatures_;
    std::map<std::string, std::uint64_t> generations_;
    std::map<std::string, std::shared_ptr<Capture>> captures_;
    std::set<std::string> pausedPropertyStills_;
    std::vector<platform::Duration> captureRetryDelays_;
    std::map<std::string, OriginalWallpaper> restoredOriginals_;
    std::map<std::string, std::set<std::string>> keptStills_;
    // Displays whose system wallpaper could not be read, told once each: a session that
    // offers no desktop picture says so on every assignment otherwise.
    std::set<std::string> unreadableTold_;
    std::optional<platform::SystemEventSignal::Subscription> spaceObserver_;
    std::optional<platform::SystemEventSignal::Subscription> powerOffObserver_;
    platform::Timer reapplyTask_;
    bool writingStore_ = false;
    bool storeRestoreRunning_ = false;
    // Run once the running store restore has finished.
    std::vector<std::function<void()>> afterStoreRestore_;
    std::optional<DeferredUpdate> deferredUpdate_;
    bool handedOff_ = false;
    bool updated_ = false;
    std::optional<platform::ContinuousInstant> powerOffStart_;
    platform::Duration powerOffWindow_;

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    std::function<std::vector<DisplayInfo>()> connectedDisplays_;
    platform::SystemEventSignal* spaceChanges_;
    platform::SystemEventSignal* powerOffs_;
    std::optional<std::filesystem::path> storeFile_;
    std::filesystem::path defaultDesktopPicture_;
    std::optional<WallpaperAgentControl> storeControl_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
