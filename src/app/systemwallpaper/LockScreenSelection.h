#pragma once

#include "app/systemwallpaper/SerialLockScreenSelection.h"
#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "app/systemwallpaper/WallpaperStoreWatcher.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Makes the application's wallpaper extension the system wallpaper of every display and
// Space while lock-screen mode is on, gives way when the user picks another wallpaper,
// and puts the user's wallpaper back when the mode is turned off. Where the store can be
// edited (the sync has a store control) it selects the extension itself through verified
// store transactions; elsewhere, or when that fails, it asks the user to pick it and shows
// the guide. Operations run one after another; store writes run on workers. Main thread
// only.
class LockScreenSelection final : public SerialLockScreenSelection {
public:
    struct Setup {
        // The store choice of this application's extension; none when it has none.
        std::optional<WallpaperIndex::Selection> selection;
        SystemWallpaperSync& systemWallpaper;
        // Whether the lock-screen manifest and its stills are ready for the extension.
        std::function<bool()> isPublished;
        platform::Duration publishTimeout = std::chrono::seconds(20);
        std::function<void()> openWallpaperSettings;
        bool watchesStore = true;
        // The system wallpaper store; none where the system keeps none.
        std::optional<std::filesystem::path> storeFile;
        // The display keys of the connected displays, in screen order.
        std::function<std::vector<std::string>()> displayIDs;
        platform::Scheduler& scheduler;
        platform::Workers& workers;
    };

    static constexpr platform::Duration watchLatency = std::chrono::seconds(2);
    static constexpr platform::Duration publishPoll = std::chrono::milliseconds(200);
    static constexpr platform::Duration storeWritePoll = std::chrono::milliseconds(100);

    explicit LockScreenSelection(Setup setup);
    ~LockScreenSelection() override;
    LockScreenSelection(const LockScreenSelection&) = delete;
    LockScreenSelection& operator=(const LockScreenSelection&) = delete;

    // The extension installed beside the application's program in `programFolder`, as a
    // store choice; none when it is not there.
    static std::optional<WallpaperIndex::Selection> bundledExtension(const std::filesystem::path& programFolder);
    static std::string extensionBundleIdentifier();

    // LockScreenSelectionService
    void start(bool enabled) override;
    std::string reason(const std::exception_ptr& error) const override { return reasonFor(error); }
    void openWallpaperSettings() override;

    // The application can complete the selection on every display and Space itself.
    bool selectsAutomatically() const override;
    void storeDidChange();

    // The user-facing text for a failed store operation, in the interface language.
    static std::string reasonFor(const std::exception_ptr& error);
    // Whether the user replaced the extension outside the per-Space entries.
    static bool wasPicked(const WallpaperIndex::Selection& selection, const PlistDictionary& from,
                          const PlistDictionary& to);

    bool wanted() const { return wanted_; }
    const std::optional<PlistDictionary>& baseline() const { return baseline_; }
    bool isWatchingStore() const { return watcher_ != nullptr; }

private:
    void select(Finished finished) override;
    void waitForPublication(platform::ContinuousInstant deadline, Finished finished);
    void waitForStoreWrites(Finished finished);
    void writeSelection(Finished finished);
    void selected(platform::BackgroundResult<bool>& result);
    void undo(Finished finished) override;
    void undone(platform::BackgroundResult<StoreTransaction::UndoOutcome>& result);

    void yield();
    void fallBack(std::optional<std::string> reason);
    bool completeSelection(const PlistDictionary& store);
    void noteIfStillShown();
    bool lastSelectionFailed() const;
    bool recordsSelection() const;
    bool shows(const PlistDictionary& store) const;
    std::optional<PlistDictionary> readStore() const;
    std::vector<std::string> displayIDs() const;
    void setStatus(Status status);
    void changed();

    std::optional<WallpaperIndex::Selection> selection_;
    SystemWallpaperSync& systemWallpaper_;
    std::function<bool()> isPublished_;
    platform::Duration publishTimeout_;
    std::function<void()> openWallpaperSettings_;
    bool watchesStore_;
    std::optional<std::filesystem::path> storeFile_;
    std::function<std::vector<std::string>()> displayIDs_;
    platform::Scheduler& scheduler_;
    platform::Workers& workers_;

    std::unique_ptr<WallpaperStoreWatcher> watcher_;
    std::optional<PlistDictionary> baseline_;
    platform::Timer operationWait_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
