#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// Answers with the status the test sets; records what the model asked.
class FakeLockScreenSelection final : public LockScreenSelectionService {
public:
    Status status() const override { return currentStatus; }
    bool showsGuide() const override { return guide; }
    void setShowsGuide(bool shows) override { guide = shows; }
    void start(bool enabled) override { starts.push_back(enabled); }
    void turnOn() override { ++turnOns; }
    void turnOff() override { ++turnOffs; }
    std::string reason(const std::exception_ptr&) const override { return failureReason; }
    void openWallpaperSettings() override { ++settingsOpened; }
    bool selectsAutomatically() const override { return automatic; }
    std::string lockerName() const override { return locker; }
    bool takesOverSystemWallpaper() const override { return locker.empty(); }
    std::string guideSetting() const override { return setting; }
    bool showsPictureOnly() const override { return picture; }
    int pending() const override { return pendingOperations; }
    // As the real one: at once while nothing is pending, else when the test calls
    // `finishOperations`.
    void whenOperationsFinish(std::function<void()> done) override {
        if (pendingOperations == 0) return done();
        waiting.push_back(std::move(done));
    }
    std::optional<std::string> unavailableReason() const override { return unavailable; }
    void lookAgain() override { ++looks; }
    void finishOperations() {
        pendingOperations = 0;
        auto ready = std::move(waiting);
        waiting.clear();
        for (auto& done : ready) done();
    }
    Status currentStatus = Off{};
    bool guide = false;
    bool automatic = false;
    // Set: a screen locker's selection, which leaves the system wallpaper to the sync.
    std::string locker;
    // Set: the line the guide asks the person to set.
    std::string setting;
    // Set: the locker shows one picture.
    bool picture = false;
    std::vector<bool> starts;
    int turnOns = 0;
    int turnOffs = 0;
    int settingsOpened = 0;
    std::string failureReason = "原因";
    int pendingOperations = 0;
    std::vector<std::function<void()>> waiting;
    // Set: the mode cannot be turned on until the person starts their locker.
    std::optional<std::string> unavailable;
    int looks = 0;
};

}  // namespace vorlith::testing
