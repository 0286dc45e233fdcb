#pragma once

// Services whose subsystems are not built yet. Each keeps its interface's contract (state
// reads back what was set, callbacks that carry an answer are answered) and otherwise does
// nothing, so the model runs as on a machine that offers none of them. Each stands in until
// its subsystem exists and is then replaced in `ApplicationServices`.

#include "app/model/services/InputServices.h"
#include "app/model/services/SystemMonitorService.h"
#include "app/model/services/SystemWallpaperServices.h"
#include "app/model/services/UpdateServices.h"
#include "core/models/AppPaths.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorlith {

// Stands in for the power, session, full-screen, idle and thermal monitors: the conditions
// stay neutral (nothing pauses a display), so no callback ever runs.
class InertSystemMonitor final : public SystemMonitorService {
public:
    void start() override {}
    const SystemConditions& conditions() const override { return conditions_; }
    FullscreenMonitorService& fullscreen() override { return fullscreen_; }
    IdleMonitorService& idle() override { return idle_; }

private:
    class Fullscreen final : public FullscreenMonitorService {
    public:
        void setPollingEnabled(bool) override {}
        void updateDisplays(const std::vector<DisplayInfo>&) override {}
    };
    class Idle final : public IdleMonitorService {
    public:
        void setLimit(std::optional<double>) override {}
    };

    SystemConditions conditions_;
    Fullscreen fullscreen_;
    Idle idle_;
};

// Stands in for the system-audio capture: it records whether capture is wanted and logs
// the first failure it is told of; no spectrum ever comes.
class InertAudioSpectrum final : public SystemAudioSpectrumService {
public:
    InertAudioSpectrum();
    bool isActive() const override { return active_; }
    void setActive(bool active) override { active_ = active; }
    void startCapture() override;
    void stopCapture() override {}
    void logFailureOnce(const std::string& text) override;

private:
    bool active_ = false;
    bool loggedFailure_ = false;
    platform::Logger log_;
};

// Stands in for the system-wallpaper sync: the desktop keeps the user's own picture, and no
// still was ever set, so there is nothing to restore or remove.
class InertSystemWallpaperSync final : public SystemWallpaperSyncService {
public:
    explicit InertSystemWallpaperSync(platform::Scheduler& scheduler) : scheduler_(scheduler) {}
    void start() override {}
    void update(const std::vector<DisplayPlayback>&, bool, bool) override {}
    void restoreAll() override {}
    std::int64_t leftoverStillCount() const override { return 0; }
    // Answers on a later turn of the main loop, as the real removal does.
    void removeLeftoverStills(std::function<void(bool)> done) override;

private:
    platform::Scheduler& scheduler_;
};

// Stands in for the lock-screen publisher: its manifest is disabled and never written, so
// the lock screen is never told it has something to show.
class InertLockScreenPublisher final : public LockScreenPublisherService {
public:
    explicit InertLockScreenPublisher(const AppPaths& paths);
    ~InertLockScreenPublisher() override;
    void update(const std::vector<DisplayPlayback>&, const AppSettings&, const std::optional<std::string>&) override {}
    void deleteUnusedStills() override {}
    const LockScreenManifest& manifest() const override { return *manifest_; }
    std::filesystem::path manifestFile() const override { return file_; }

private:
    std::unique_ptr<LockScreenManifest> manifest_;
    std::filesystem::path file_;
};

// Stands in for the lock-screen selection: it stays off, and turning it on changes nothing.
class InertLockScreenSelection final : public LockScreenSelectionService {
public:
    Status status() const override { return Off{}; }
    bool showsGuide() const override { return showsGuide_; }
    void setShowsGuide(bool shows) override { showsGuide_ = shows; }
    void start(bool) override {}
    void turnOn() override {}
    void turnOff() override {}
    std::string reason(const std::exception_ptr&) const override { return {}; }
    void openWallpaperSettings() override {}

private:
    bool showsGuide_ = false;
};

// Stands in for the update checker: nothing is on offer, and a check fails with the text a
// build without self-update gives, on a later turn of the main loop (never "up to date":
// nothing was checked).
class InertUpdateChecker final : public UpdateCheckerService {
public:
    explicit InertUpdateChecker(platform::Scheduler& scheduler) : scheduler_(scheduler) {}
    std::optional<UpdateRelease> available() const override { return std::nullopt; }
    void checkNow(std::function<void(CheckResult)> done) override;
    void markSeen() override {}
    void setAutomaticChecks(bool) override {}

    // "This version does not support automatic updates".
    static constexpr const char* kUnsupportedText = "此版本不支持自动更新";

private:
    platform::Scheduler& scheduler_;
};

// Stands in for the update installer: it never installs, so it only keeps the busy check.
class InertUpdateInstaller final : public UpdateInstallerService {
public:
    void setIsBusy(std::function<bool()> isBusy) override { isBusy_ = std::move(isBusy); }

private:
    std::function<bool()> isBusy_;
};

}  // namespace vorlith
