/*
 * Tests the playback decision and the claim on a display with tables of cases. The decision's
 * cases start from a surface that plays and apply a small change to it, so a different result can
 * be traced to that change. Cases that change two things check the order of the rules, or that a
 * setting and its condition work only together.
 */
#include "lockscreen/LockScreenPolicy.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// A surface that would play: locked, active, its display's player, an enabled manifest with
// media, nothing paused. Each case changes one thing.
struct Surface {
    PresentationMode mode = PresentationMode::locked();
    ActivityState activity = ActivityState::active;
    bool isPreview = false;
    bool isPlayer = true;
    // A default manifest is enabled, has the current version and no pause set. Wrapping one here
    // matters, as an empty optional would give a still in all cases.
    std::optional<LockScreenManifest> manifest = LockScreenManifest();
    std::optional<LockScreenManifest::Display> entry =
        LockScreenManifest::Display{.media = "/data/clip.mp4", .still = "/data/a.jpg"};
    LockScreenConditions conditions;
    bool safeMode = false;

    // Reads the fields at the time of the call, so a change made to the surface beforehand takes
    // effect.
    LockScreenAction action() const {
        return LockScreenPolicy::action(mode, activity, isPreview, isPlayer, manifest, entry, conditions, safeMode);
    }
};

TEST(LockScreenPolicy, DecidesByTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing and work only on
        // the surface they are given.
        void (*change)(Surface&);
        LockScreenAction expected;
    };
    using enum LockScreenAction;
    // Versions above the current one give a still, while 0 and even -5 play, as only the upper
    // bound is checked.
    const Case cases[] = {
        {"plays", [](Surface&) {}, play},
        {"suspended holds it paused", [](Surface& s) { s.activity = ActivityState::suspended; }, pause},
        {"idle plays", [](Surface& s) { s.mode = PresentationMode::idle(); }, play},
        {"no manifest", [](Surface& s) { s.manifest.reset(); }, still},
        {"version 2", [](Surface& s) { s.manifest->version = 2; }, still},
        {"version 0 plays", [](Surface& s) { s.manifest->version = 0; }, play},
        {"negative version plays", [](Surface& s) { s.manifest->version = -5; }, play},
        {"disabled", [](Surface& s) { s.manifest->enabled = false; }, still},
        {"no entry", [](Surface& s) { s.entry.reset(); }, still},
        {"no media", [](Surface& s) { s.entry->media.reset(); }, still},
        {"empty media counts as media", [](Surface& s) { s.entry->media = ""; }, play},
        {"safe mode", [](Surface& s) { s.safeMode = true; }, still},
        {"safe mode while suspended",
         [](Surface& s) {
             // Suspension alone would give pause. The expected still shows that safe mode is
             // decided first.
             s.safeMode = true;
             s.activity = ActivityState::suspended;
         },
         still},
        {"preview", [](Surface& s) { s.isPreview = true; }, still},
        {"not the player", [](Surface& s) { s.isPlayer = false; }, still},
        {"not the player while suspended",
         [](Surface& s) {
             // Another surface is the display's player, so this one has no video to hold paused,
             // and being suspended must not change that.
             s.isPlayer = false;
             s.activity = ActivityState::suspended;
         },
         still},
        {"user paused", [](Surface& s) { s.manifest->userPaused = true; }, still},
        {"on battery without the setting", [](Surface& s) { s.conditions.onBattery = true; }, play},
        {"on battery with the setting",
         [](Surface& s) {
             // The condition and the setting are both needed, as the cases on either side with
             // only one of them play. Suspension is added to show that this rule also comes before
             // pause.
             s.conditions.onBattery = true;
             s.manifest->pauseOnBattery = true;
             s.activity = ActivityState::suspended;
         },
         still},
        {"setting without battery", [](Surface& s) { s.manifest->pauseOnBattery = true; }, play},
        {"low power with the setting",
         [](Surface& s) {
             // As with the battery, the condition without the setting plays, which the next case
             // checks.
             s.conditions.lowPowerMode = true;
             s.manifest->pauseOnLowPower = true;
         },
         still},
        {"low power without the setting", [](Surface& s) { s.conditions.lowPowerMode = true; }, play},
        {"thermal pressure with the setting",
         [](Surface& s) {
             s.conditions.thermalPressure = true;
             s.manifest->pauseOnThermal = true;
         },
         still},
        {"thermal setting on battery only",
         [](Surface& s) {
             // Condition and setting belong to different pairs here. The surface plays, so a
             // setting answers only to its own condition.
             s.conditions.onBattery = true;
             s.manifest->pauseOnThermal = true;
         },
         play},
        {"desktop", [](Surface& s) { s.mode = PresentationMode::desktop(); }, still},
        {"other presentation", [](Surface& s) { s.mode = PresentationMode::other("screenSaver"); }, still},
        {"desktop while suspended",
         [](Surface& s) {
             // The presentation is checked before the activity, so a suspended desktop surface
             // shows the still and not a paused video.
             s.mode = PresentationMode::desktop();
             s.activity = ActivityState::suspended;
         },
         still},
    };
    for (const auto& entry : cases) {
        // A fresh surface for each case keeps one change from carrying over into the next.
        Surface surface;
        entry.change(surface);
        EXPECT_EQ(surface.action(), entry.expected) << entry.name;
    }
}

TEST(LockScreenPolicy, OnlyActiveLockedOrIdleNonPreviewsTakeTheDisplay) {
    struct Case {
        PresentationMode mode;
        ActivityState activity;
        bool isPreview;
        bool takes;
    };
    // The first two claim the display, and the others each spoil one requirement: preview,
    // activity or presentation. "locked " with a trailing space stays another presentation and is
    // not taken for the locked one.
    const Case cases[] = {
        {PresentationMode::locked(), ActivityState::active, false, true},
        {PresentationMode::idle(), ActivityState::active, false, true},
        {PresentationMode::locked(), ActivityState::active, true, false},
        {PresentationMode::locked(), ActivityState::suspended, false, false},
        {PresentationMode::desktop(), ActivityState::active, false, false},
        {PresentationMode::other("locked "), ActivityState::active, false, false},
    };
    for (const auto& entry : cases) {
        // These cases have no names, so the message prints the three inputs, the mode and activity
        // as numbers.
        EXPECT_EQ(LockScreenPolicy::takesDisplay(entry.mode, entry.activity, entry.isPreview), entry.takes)
            << static_cast<int>(entry.mode.kind()) << " " << static_cast<int>(entry.activity) << " " << entry.isPreview;
    }
}

}  // namespace
}  // namespace vorlith
