/*
 * Checks the pause rules from three sides: which reasons a display gets for given settings and
 * conditions, how two condition values compare, and how reasons turn into raw strings and labels.
 * Two helpers build the extremes, settings with the switches on and conditions that all hold, and
 * the tests then vary one input at a time.
 */
#include "core/pause/PausePolicy.h"

#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using R = PauseReason;

// Sets only the idle switch and leaves the rest at their defaults. The expected lists below
// therefore also depend on the other pause switches being on by default.
AppSettings everySwitchOn() {
    AppSettings settings;
    settings.pauseWhenIdle = true;
    return settings;
}

SystemConditions everythingTrue(const std::string& display) {
    SystemConditions conditions;
    conditions.onBattery = true;
    conditions.lowPowerMode = true;
    conditions.sessionInactive = true;
    conditions.coveredDisplays = {display};
    conditions.maximizedDisplays = {display};
    conditions.thermalPressure = true;
    conditions.userIdle = true;
    return conditions;
}

TEST(PausePolicy, ListsEveryReasonInDeclarationOrder) {
    auto settings = everySwitchOn();
    settings.userPaused = true;
    // The display is in both window sets, yet `maximized` is missing from the list because a
    // covered display is not counted as maximised.
    EXPECT_EQ(
        PausePolicy::reasons("A", settings, everythingTrue("A")),
        (std::vector<R>{R::user, R::sessionInactive, R::fullscreen, R::battery, R::lowPower, R::thermal, R::idle}));
    EXPECT_TRUE(PausePolicy::reasons("A", everySwitchOn(), SystemConditions()).empty());
}

TEST(PausePolicy, EachConditionNeedsItsSwitch) {
    // One row per reason. The setters are captureless lambdas, which convert to plain function
    // pointers. The `user` row has an empty condition setter because its switch is the whole rule.
    struct Case {
        const char* name;
        void (*setSwitch)(AppSettings&, bool);
        void (*setCondition)(SystemConditions&);
        R reason;
    };
    const Case cases[] = {
        {"user", [](AppSettings& s, bool on) { s.userPaused = on; }, [](SystemConditions&) {}, R::user},
        {"lock", [](AppSettings& s, bool on) { s.pauseOnLock = on; },
         [](SystemConditions& c) { c.sessionInactive = true; }, R::sessionInactive},
        {"fullscreen", [](AppSettings& s, bool on) { s.pauseOnFullscreen = on; },
         [](SystemConditions& c) { c.coveredDisplays = {"A"}; }, R::fullscreen},
        {"maximized", [](AppSettings& s, bool on) { s.pauseOnMaximized = on; },
         [](SystemConditions& c) { c.maximizedDisplays = {"A"}; }, R::maximized},
        {"battery", [](AppSettings& s, bool on) { s.pauseOnBattery = on; },
         [](SystemConditions& c) { c.onBattery = true; }, R::battery},
        {"lowPower", [](AppSettings& s, bool on) { s.pauseOnLowPower = on; },
         [](SystemConditions& c) { c.lowPowerMode = true; }, R::lowPower},
        {"thermal", [](AppSettings& s, bool on) { s.pauseOnThermal = on; },
         [](SystemConditions& c) { c.thermalPressure = true; }, R::thermal},
        {"idle", [](AppSettings& s, bool on) { s.pauseWhenIdle = on; }, [](SystemConditions& c) { c.userIdle = true; },
         R::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemConditions conditions;
        c.setCondition(conditions);
        // Settings and conditions are built afresh for each row, so a switch turned off in one row
        // can't affect the next.
        AppSettings settings = everySwitchOn();
        c.setSwitch(settings, true);
        // The other conditions stay clear while their switches are on, so exactly one reason
        // proves that the condition triggers its own reason and no other. Below, the same
        // condition with its switch off must give none.
        EXPECT_EQ(PausePolicy::reasons("A", settings, conditions), std::vector<R>{c.reason});
        c.setSwitch(settings, false);
        EXPECT_TRUE(PausePolicy::reasons("A", settings, conditions).empty());
    }
}

TEST(PausePolicy, CoverageIsPerDisplayAndACoveredDisplayIsNeverMaximized) {
    SystemConditions conditions;
    conditions.coveredDisplays = {"A"};
    conditions.maximizedDisplays = {"A", "B"};
    AppSettings settings;
    // "A" is in both sets and counts as full-screen only, "B" is just maximised, and "C" is in
    // neither set and plays.
    EXPECT_EQ(PausePolicy::reasons("A", settings, conditions), std::vector<R>{R::fullscreen});
    EXPECT_EQ(PausePolicy::reasons("B", settings, conditions), std::vector<R>{R::maximized});
    EXPECT_TRUE(PausePolicy::reasons("C", settings, conditions).empty());

    settings.pauseOnFullscreen = false;
    // Coverage is read from the conditions, not from the switch, so "A" does not fall back to
    // `maximized` when full-screen pausing is off.
    EXPECT_TRUE(PausePolicy::reasons("A", settings, conditions).empty());
}

// The sets keep their ids sorted, so the order of insertion can't make two equal states differ.
TEST(SystemConditions, ComparesSetsAsSets) {
    SystemConditions first;
    first.coveredDisplays.insert("B");
    first.coveredDisplays.insert("A");
    SystemConditions second;
    second.coveredDisplays.insert("A");
    second.coveredDisplays.insert("B");
    EXPECT_EQ(first, second);
    second.maximizedDisplays.insert("A");
    EXPECT_NE(first, second);
}

TEST(PauseReason, RawValuesRoundTripExactly) {
    for (auto reason : allPauseReasons) EXPECT_EQ(pauseReasonFromString(toString(reason)), reason);
    EXPECT_EQ(pauseReasonFromString("lowPower"), R::lowPower);
    for (const char* text : {"LowPower", "lowPower ", "", "low_power"}) {
        EXPECT_EQ(pauseReasonFromString(text), std::nullopt) << text;
    }
}

TEST(PauseReason, LabelsInBothLanguages) {
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(displayName(R::thermal), "电脑过热");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(displayName(R::thermal), "The computer is too hot");
    EXPECT_EQ(displayName(R::maximized), "A window fills the screen");
    // The language is set through a static call and outlives this test; passing no language keeps
    // English from staying selected for tests that run later.
    Localization::setLanguage(std::nullopt);
}

}  // namespace
}  // namespace vorlith
