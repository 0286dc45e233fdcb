#pragma once

#include <set>
#include <string>

namespace vorlith {

// The machine's state as far as it can pause wallpapers. The default value is the
// all-clear state: nothing on battery, nothing covered, nobody idle.
struct SystemConditions {
    bool onBattery = false;
    bool lowPowerMode = false;
    // Locked, screen saver, displays or system asleep, or the session is not on the console.
    bool sessionInactive = false;
    // Display ids (`DisplayInfo::id`) under a full-screen window.
    std::set<std::string, std::less<>> coveredDisplays;
    // Display ids whose visible area a window fills.
    std::set<std::string, std::less<>> maximizedDisplays;
    bool thermalPressure = false;
    bool userIdle = false;

    friend bool operator==(const SystemConditions&, const SystemConditions&) = default;
};

}  // namespace vorlith
