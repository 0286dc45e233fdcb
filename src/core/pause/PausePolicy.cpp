/*
 * Tests one display against the settings and the machine's state in a single pass. Two checks,
 * full-screen and maximised, look the display id up in a set; the others apply to the whole
 * machine and so give the same answer for each display.
 */
#include "core/pause/PausePolicy.h"

namespace vorlith {

std::vector<PauseReason> PausePolicy::reasons(std::string_view displayID, const AppSettings& settings,
                                              const SystemConditions& conditions) {
    std::vector<PauseReason> result;
    bool covered = conditions.coveredDisplays.contains(displayID);
    // The manual pause has no matching condition: the setting alone is enough. The checks run in
    // the enum's declaration order, which gives the result its order without a sort, so a new
    // reason belongs at its enum position.
    if (settings.userPaused) result.push_back(PauseReason::user);
    if (settings.pauseOnLock && conditions.sessionInactive) result.push_back(PauseReason::sessionInactive);
    if (settings.pauseOnFullscreen && covered) result.push_back(PauseReason::fullscreen);
    // A covered display is not also "maximised", even when full-screen pausing is off: the
    // full-screen window is what fills it.
    if (settings.pauseOnMaximized && !covered && conditions.maximizedDisplays.contains(displayID)) {
        result.push_back(PauseReason::maximized);
    }
    if (settings.pauseOnBattery && conditions.onBattery) result.push_back(PauseReason::battery);
    if (settings.pauseOnLowPower && conditions.lowPowerMode) result.push_back(PauseReason::lowPower);
    if (settings.pauseOnThermal && conditions.thermalPressure) result.push_back(PauseReason::thermal);
    if (settings.pauseWhenIdle && conditions.userIdle) result.push_back(PauseReason::idle);
    return result;
}

}  // namespace vorlith
