#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// Why a display's wallpaper is paused. The declaration order is the order in which
// reasons are listed everywhere (menu bar, display cards, log).
enum class PauseReason { user, sessionInactive, fullscreen, maximized, battery, lowPower, thermal, idle };

inline constexpr std::array<PauseReason, 8> allPauseReasons = {
    PauseReason::user,    PauseReason::sessionInactive, PauseReason::fullscreen, PauseReason::maximized,
    PauseReason::battery, PauseReason::lowPower,        PauseReason::thermal,    PauseReason::idle};

// The stable raw value, equal to the case name.
std::string_view toString(PauseReason reason);
// Exactly the eight raw values, compared case-sensitively.
std::optional<PauseReason> pauseReasonFromString(std::string_view text);
// The label in the current language.
std::string displayName(PauseReason reason);

}  // namespace vorlith
