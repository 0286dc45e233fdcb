#pragma once

#include "app/systemwallpaper/SerialLockScreenSelection.h"
#include "app/systemwallpaper/WallpaperStoreWatcher.h"
#include "core/lockers/XScreenSaverTransaction.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Lock-screen mode where XScreenSaver locks the screen: turning it on makes the wallpaper
// extension XScreenSaver's one screen saver through a journalled, confirmed edit of the
// person's ~/.xscreensaver, turning it off gives them their own choice back, and a choice
// of theirs made in XScreenSaver's settings meanwhile wins: the mode yields. Operations run
// one after another, their file work on workers. Main thread only.
class XScreenSaverSelection final : public SerialLockScreenSelection {
public:
    struct Setup {
        // The installed extension's absolute path; none when it is not installed.
        std::optional<std::string> program;
        std::filesystem::path settingsFile;
        // Where the journal, the backups and the person's file are kept while it lasts.
        std::filesystem::path directory;
        XScreenSaverTransaction::Confirm confirm;
        // Opens XScreenSaver's own settings.
        std::function<void()> openSettings;
        bool watchesSettings = true;
        platform::Scheduler& scheduler;
        platform::Workers& workers;
    };

    static constexpr platform::Duration watchLatency = std::chrono::seconds(2);

    explicit XScreenSaverSelection(Setup setup);
    ~XScreenSaverSelection() override;
    XScreenSaverSelection(const XScreenSaverSelection&) = delete;
    XScreenSaverSelection& operator=(const XScreenSaverSelection&) = delete;

    void start(bool enabled) override;
    std::string reason(const std::exception_ptr& error) const override { return reasonFor(error); }
    void openWallpaperSettings() override;
    bool selectsAutomatically() const override { return program_.has_value(); }
    std::string lockerName() const override { return "XScreenSaver"; }
    bool takesOverSystemWallpaper() const override { return false; }

    // The settings file changed (the watcher's report): a pick of the person's wins.
    void settingsDidChange();
    static std::string reasonFor(const std::exception_ptr& error);

private:
    void select(Finished finished) override;
    void undo(Finished finished) override;
    void yield();
    void fallBack(std::optional<std::string> reason);
    bool fileSelectsUs() const;
    void setStatus(Status status);

    std::optional<std::string> program_;
    std::filesystem::path settingsFile_;
    std::shared_ptr<const XScreenSaverTransaction> transaction_;
    XScreenSaverTransaction::Confirm confirm_;
    std::function<void()> openSettings_;
    bool watchesSettings_;
    platform::Scheduler& scheduler_;
    platform::Workers& workers_;

    std::unique_ptr<WallpaperStoreWatcher> watcher_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
