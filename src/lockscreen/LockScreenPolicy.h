#pragma once

#include "lockscreen/ActivityState.h"
#include "lockscreen/LockScreenManifest.h"
#include "lockscreen/PresentationMode.h"

#include <optional>

namespace vorlith {

// What a surface does with its display's video. The still is shown whatever the action.
enum class LockScreenAction {
    still,  // no video
    play,
    pause,  // loaded and on screen, not moving
};

// The power and thermal conditions that the manifest's pause settings meet.
struct LockScreenConditions {
    bool onBattery = false;
    bool lowPowerMode = false;
    bool thermalPressure = false;

    bool operator==(const LockScreenConditions&) const = default;
};

// The surface's decisions, pure so that every surface can ask at every refresh.
namespace LockScreenPolicy {

// Video plays only on the lock screen or in the idle presentation, on the display's one
// player, with playback enabled and no pause setting or safe mode in force; a suspended
// surface holds it paused. Everything else shows the still alone.
LockScreenAction action(const PresentationMode& mode, ActivityState activity, bool isPreview, bool isPlayer,
                        const std::optional<LockScreenManifest>& manifest,
                        const std::optional<LockScreenManifest::Display>& entry, const LockScreenConditions& conditions,
                        bool safeMode);

// Whether a surface claims its display's player slot: active, not a preview, locked or idle.
bool takesDisplay(const PresentationMode& mode, ActivityState activity, bool isPreview);

}  // namespace LockScreenPolicy

}  // namespace vorlith
