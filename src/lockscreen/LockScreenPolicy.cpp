/*
 * Decides from its arguments alone, with no state kept, whether a surface shows only its still,
 * plays or holds its video paused. The checks run in order and the first that applies answers
 * still, so only a surface that passes all of them gets to play or pause. The same test of the
 * presentation also decides which surfaces may claim a display.
 */
#include "lockscreen/LockScreenPolicy.h"

namespace vorlith::LockScreenPolicy {

namespace {

bool playsVideo(const PresentationMode& mode) {
    return mode.kind() == PresentationMode::Kind::locked || mode.kind() == PresentationMode::Kind::idle;
}

}  // namespace

LockScreenAction action(const PresentationMode& mode, ActivityState activity, bool isPreview, bool isPlayer,
                        const std::optional<LockScreenManifest>& manifest,
                        const std::optional<LockScreenManifest::Display>& entry, const LockScreenConditions& conditions,
                        bool safeMode) {
    // A manifest from a newer writer may mean something this reader cannot honour; one
    // without a version (0) predates versioning and plays.
    if (!manifest || manifest->version > LockScreenManifest::currentVersion || !manifest->enabled) {
        return LockScreenAction::still;
    }
    // Only the presence of media counts, so an empty string passes.
    if (!entry || !entry->media) return LockScreenAction::still;
    if (safeMode || isPreview || !isPlayer) return LockScreenAction::still;
    if (manifest->userPaused) return LockScreenAction::still;
    if (conditions.onBattery && manifest->pauseOnBattery) return LockScreenAction::still;
    if (conditions.lowPowerMode && manifest->pauseOnLowPower) return LockScreenAction::still;
    if (conditions.thermalPressure && manifest->pauseOnThermal) return LockScreenAction::still;
    if (!playsVideo(mode)) return LockScreenAction::still;
    // Suspension is looked at last: a suspended surface with any reason for a still gets the
    // still, not a paused video.
    return activity == ActivityState::suspended ? LockScreenAction::pause : LockScreenAction::play;
}

// Looks at neither manifest nor entry, so a surface can claim its display and still be told to
// show only the still.
bool takesDisplay(const PresentationMode& mode, ActivityState activity, bool isPreview) {
    return activity == ActivityState::active && !isPreview && playsVideo(mode);
}

}  // namespace vorlith::LockScreenPolicy
