#pragma once

// Services whose subsystems are not built yet. Each keeps its interface's contract (state
// reads back what was set, callbacks that carry an answer are answered) and otherwise does
// nothing, so the model runs as on a machine that offers none of them. Each stands in until
// its subsystem exists and is then replaced in `ApplicationServices`.

#include "app/model/services/SystemWallpaperServices.h"
#include "app/model/services/UpdateServices.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <string>

namespace vorlith {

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
    std::optional<std::string> unsupportedReason() const override;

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
