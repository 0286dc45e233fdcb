#pragma once

#include "core/models/AppSettings.h"
#include "core/pause/PauseReason.h"
#include "core/pause/SystemConditions.h"

#include <string_view>
#include <vector>

namespace vorlith {

// Decides, display by display, whether a wallpaper pauses and why. Pure: the same answer
// for the same inputs, safe on any thread.
class PausePolicy {
public:
    PausePolicy() = delete;

    // The reasons that pause the display with id `displayID`, in `PauseReason` order, each
    // at most once; empty when the display plays.
    static std::vector<PauseReason> reasons(std::string_view displayID, const AppSettings& settings,
                                            const SystemConditions& conditions);
};

}  // namespace vorlith
