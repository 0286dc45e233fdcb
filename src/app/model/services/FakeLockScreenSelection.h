#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <exception>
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
    Status currentStatus = Off{};
    bool guide = false;
    std::vector<bool> starts;
    int turnOns = 0;
    int turnOffs = 0;
    int settingsOpened = 0;
    std::string failureReason = "原因";
};

}  // namespace vorlith::testing
