#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <optional>
#include <string>

namespace vorlith {

// Lock-screen mode where xsecurelock locks the screen. It takes its screen saver from the
// environment the session starts it with, which no program can change for the next lock:
// turning the mode on publishes the stills and shows the guide with the exact line to set,
// the installed extension's path filled in, for the person to copy. Main thread only.
class XSecureLockSelection final : public LockScreenSelectionService {
public:
    // `program`: the installed extension's absolute path; none when it is not installed.
    explicit XSecureLockSelection(std::optional<std::string> program);

    Status status() const override { return status_; }
    bool showsGuide() const override { return showsGuide_; }
    void setShowsGuide(bool shows) override { showsGuide_ = shows; }
    void start(bool enabled) override;
    void turnOn() override;
    void turnOff() override;
    std::string reason(const std::exception_ptr&) const override { return {}; }
    // xsecurelock has no settings of its own: the guide says what to set.
    void openWallpaperSettings() override;
    std::string lockerName() const override { return "xsecurelock"; }
    bool takesOverSystemWallpaper() const override { return false; }
    std::string guideSetting() const override;

private:
    void set(Status status, bool showsGuide);

    std::optional<std::string> program_;
    Status status_ = Off{};
    bool showsGuide_ = false;
};

}  // namespace vorlith
