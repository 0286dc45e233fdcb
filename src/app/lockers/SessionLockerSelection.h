#pragma once

#include "app/lockers/ScreenLocker.h"
#include "app/model/services/SystemWallpaperServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Lock-screen mode through the screen locker an X11 session runs now: XScreenSaver where its
// daemon runs for the display, else xsecurelock where it is installed. A person may start
// XScreenSaver after Vorlith (both start at login, in no set order) or stop it: the choice is
// looked at again whenever the settings are shown and when the mode is turned on, and follows
// what runs then, as long as the locker chosen before is off with nothing under way. A mode
// that is on stays with its locker. Main thread only.
class SessionLockerSelection final : public LockScreenSelectionService {
public:
    struct Setup {
        // The locker the session runs now; none where it runs none.
        std::function<std::optional<ScreenLocker>()> lookUp;
        // The selection that works through a locker.
        std::function<std::unique_ptr<LockScreenSelectionService>(ScreenLocker)> make;
        // Why no locker can be chosen, for the settings to show.
        std::function<std::string()> whyNone;
    };

    explicit SessionLockerSelection(Setup setup);

    Status status() const override;
    bool showsGuide() const override { return current_ && current_->showsGuide(); }
    void setShowsGuide(bool shows) override;
    void start(bool enabled) override;
    void turnOn() override;
    void turnOff() override;
    std::string reason(const std::exception_ptr& error) const override;
    void openWallpaperSettings() override;
    bool selectsAutomatically() const override { return current_ && current_->selectsAutomatically(); }
    std::string lockerName() const override { return current_ ? current_->lockerName() : std::string(); }
    // Neither XScreenSaver nor xsecurelock shows anything but when the screen locks.
    bool takesOverSystemWallpaper() const override { return false; }
    std::string guideSetting() const override { return current_ ? current_->guideSetting() : std::string(); }
    int pending() const override { return current_ ? current_->pending() : 0; }
    void whenOperationsFinish(std::function<void()> done) override;
    std::optional<std::string> unavailableReason() const override;
    void lookAgain() override;

private:
    void choose(std::optional<ScreenLocker> locker);

    Setup setup_;
    std::optional<ScreenLocker> locker_;
    std::unique_ptr<LockScreenSelectionService> current_;
    // What the mode was started with, or last turned to: a locker chosen later starts so.
    std::optional<bool> enabled_;
};

}  // namespace vorlith
