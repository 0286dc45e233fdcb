/*
 * Runs the model against a harness of recording services and checks what one planning pass sends
 * out: the playback lists, the pause log, the limits for the monitors, the encoder switch and the
 * pointer, audio and media inputs. Tests adjust the fixture's settings first, then start the
 * model, then change settings, conditions or a service and read the newest recorded update.
 * Settings edited in the fixture after the start do not reach the running model, so later changes
 * go through the model itself.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::CaptureLogSink;
using testing::makeDisplay;
using R = PauseReason;

struct AppModelPlayback : ::testing::Test {
    AppModelHarness harness;
    WallpaperItem video;
    AppSettings settings;

    void SetUp() override {
        video = harness.addItem("clip");
        harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920, 120)};
        settings.displays["A"] = DisplayConfig{video.id, std::nullopt, ScaleMode::fit, 1.7, false};
        settings.displays["B"] = DisplayConfig{video.id, std::nullopt, ScaleMode::fill, -0.2, true};
    }
    // Settings go to disk before the model is made, so that it comes up with them. The refresh
    // then makes the model plan for the connected displays, so at least one list has been applied
    // when this returns.
    AppModel& start() {
        harness.writeSettings(settings);
        auto& model = harness.make();
        model.refreshDisplays(false);
        return model;
    }
    // Refers to the newest list only, so call it again after a change, and copy the result to
    // compare across one. It needs an earlier apply, since the last element of an empty record
    // does not exist.
    const std::vector<DisplayPlayback>& applied() { return harness.manager().applied.back(); }
};

// What each playback holds is the planner's (PlaybackPlannerTests.cpp); these check that
// the model plans from its own state and hands the plan on.

TEST_F(AppModelPlayback, BuildsOnePlaybackPerDisplayAndHandsTheSameListToEveryReceiver) {
    auto& model = start();
    const auto& list = applied();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].item->id, video.id);
    EXPECT_EQ(list[0].entryURL, LibraryStore::EntryURL(harness.paths.itemDirectory(video.id) / "clip.bin"));
    EXPECT_EQ(harness.services.systemWallpaper->updates.back().playbacks, list);
    EXPECT_TRUE(harness.services.systemWallpaper->updates.back().enabled);
    EXPECT_FALSE(harness.services.systemWallpaper->updates.back().handedOff);
    EXPECT_EQ(harness.services.lockScreen->updates.back().playbacks, list);
    EXPECT_EQ(harness.services.lockScreen->updates.back().settings, model.settings.get());

    // Global mute wins over every display.
    model.updateSettings(false, [](AppSettings& next) { next.globalMuted = true; });
    EXPECT_TRUE(applied()[0].muted);
}

TEST_F(AppModelPlayback, AnItemChangedInTheLibraryPlaysItsNewEntry) {
    start();
    // A conversion rewrites the item with another file, then the import service reports.
    auto converted = video;
    // The copy keeps its id, so the display settings still point at it and only the entry path
    // differs.
    converted.entryPath = "clip.mp4";
    testing::writeText(harness.paths.itemDirectory(video.id) / "clip.mp4", "x");
    harness.services.library->update(converted);
    harness.services.importer->onLibraryChanged();
    EXPECT_EQ(applied()[0].entryURL, LibraryStore::EntryURL(harness.paths.itemDirectory(video.id) / "clip.mp4"));
    // Both displays show the same item, so the new entry has to reach both.
    EXPECT_EQ(applied()[1].entryURL, applied()[0].entryURL);
}

TEST_F(AppModelPlayback, ARecomputeThatChangesNothingNotifiesNothingAndLogsNothing) {
    // Listening begins before the start because a display's first pass is logged even when nothing
    // pauses it: no earlier reasons are on record to compare with.
    CaptureLogSink log;
    auto& model = start();
    EXPECT_EQ(log.messages(platform::LogLevel::notice),
              (std::vector<std::string>{"Wallpaper on A plays", "Wallpaper on B plays"}));
    // The recompute sets four of these six values on every pass, changed or not, so a count of
    // zero shows that setting an equal value stays silent.
    int notifications = 0;
    std::vector<ObservationToken> tokens;
    tokens.push_back(model.displays.observe([&](const auto&) { ++notifications; }));
    tokens.push_back(model.settings.observe([&](const auto&) { ++notifications; }));
    tokens.push_back(model.conditions.observe([&](const auto&) { ++notifications; }));
    tokens.push_back(model.playlistItemIDs.observe([&](const auto&) { ++notifications; }));
    tokens.push_back(model.nextSwitchDates.observe([&](const auto&) { ++notifications; }));
    tokens.push_back(model.propertiesPicks.observe([&](const auto&) { ++notifications; }));
    log.clear();
    // A copy, because the refresh applies another list and the comparison needs the earlier one.
    auto before = applied();
    auto transitions = harness.services.videoVariants->transitions;
    auto refreshes = harness.manager().catcherRefreshes;
    model.refreshDisplays(false);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(applied(), before);
    EXPECT_EQ(harness.services.videoVariants->transitions, transitions);
    EXPECT_EQ(harness.manager().catcherRefreshes, refreshes + 1);  // only the manager's own apply
}

TEST_F(AppModelPlayback, PauseReasonsPerDisplayInOrderAndTheirLog) {
    settings.pauseWhenIdle = true;
    auto& model = start();
    // Created after the start, so the first "plays" lines are not captured.
    CaptureLogSink log;
    harness.monitor().change([](SystemConditions& c) {
        c.coveredDisplays = {"A"};
        c.maximizedDisplays = {"A", "B"};
        c.onBattery = true;
        c.userIdle = true;
    });
    EXPECT_TRUE(applied()[0].paused);
    EXPECT_TRUE(applied()[1].paused);
    // The reasons of both displays are merged without duplicates and put in the fixed order of all
    // reasons. Maximized comes from B alone, yet stands between A's fullscreen and battery.
    EXPECT_EQ(model.activePauseReasons(), (std::vector<R>{R::fullscreen, R::maximized, R::battery, R::idle}));
    EXPECT_TRUE(log.contains("Wallpaper on A paused: fullscreen, battery, idle"));  // covered: never maximized
    EXPECT_TRUE(log.contains("Wallpaper on B paused: maximized, battery, idle"));
    // The rotations are given the paused displays before they resolve what each display shows.
    EXPECT_EQ(model.rotation().pausedDisplays, (std::set<std::string, std::less<>>{"A", "B"}));

    log.clear();
    model.updateSettings(false, [](AppSettings& next) {
        next.userPaused = true;
        next.pauseOnLock = true;
    });
    harness.monitor().change([](SystemConditions& c) {
        c.sessionInactive = true;
        c.lowPowerMode = true;
        c.thermalPressure = true;
    });
    EXPECT_TRUE(
        log.contains("Wallpaper on A paused: user, sessionInactive, fullscreen, battery, lowPower, thermal, idle"));
    EXPECT_EQ(model.activePauseReasons(), (std::vector<R>{R::user, R::sessionInactive, R::fullscreen, R::maximized,
                                                          R::battery, R::lowPower, R::thermal, R::idle}));
}

TEST_F(AppModelPlayback, ThePlanReachesTheMonitorsAndTheEncoderOnEveryChange) {
    // With this off, the encoder switch below is shown to follow low power itself and not the
    // pause setting.
    settings.pauseOnLowPower = false;
    settings.pauseWhenIdle = true;
    settings.idlePauseMinutes = 5;
    auto& model = start();
    auto& monitor = harness.monitor();
    auto& variants = *harness.services.videoVariants;
    EXPECT_EQ(monitor.fullscreenMonitor.polling, true);
    // Five minutes become 5 * 60 = 300 seconds.
    EXPECT_EQ(monitor.idleMonitor.limit, 300.0);

    model.updateSettings(false, [](AppSettings& next) { next.userPaused = true; });
    EXPECT_EQ(monitor.fullscreenMonitor.polling, false);
    // A user pause leaves the plan without an idle limit, which also clears the one set earlier.
    EXPECT_EQ(monitor.idleMonitor.limit, std::nullopt);

    harness.monitor().change([](SystemConditions& c) { c.lowPowerMode = true; });
    // The single entry also shows that the user pause before it did not switch the encoder; the
    // model calls it only when the planned value differs from the current one.
    EXPECT_EQ(variants.transitions, std::vector<bool>{false});
    harness.monitor().change([](SystemConditions& c) { c.lowPowerMode = false; });
    EXPECT_EQ(variants.transitions, (std::vector<bool>{false, true}));
}

TEST_F(AppModelPlayback, AMissingItemStillGetsAPlaybackWithoutALogLine) {
    settings.displays["A"].wallpaperID = Uuid::random();
    harness.connected.resize(1);
    CaptureLogSink log;
    start();
    ASSERT_EQ(applied().size(), 1U);
    EXPECT_FALSE(applied()[0].item.has_value());
    EXPECT_FALSE(applied()[0].entryURL.has_value());
    EXPECT_FALSE(applied()[0].sceneMedia);
    // A line is logged for each display the plan lists with new reasons, so silence means the plan
    // gave no reasons entry for this display.
    EXPECT_FALSE(log.contains("Wallpaper on"));
}

TEST_F(AppModelPlayback, TheSelectionHandsTheSystemWallpaperOffUnlessItIsOff) {
    auto& model = start();
    auto& selection = *harness.services.lockScreenSelection;
    // Any status other than off counts as handed off, even one still waiting for a pick, provided
    // the selection takes over the system wallpaper.
    selection.currentStatus = LockScreenSelectionService::NeedsPick{};
    selection.onChange();
    EXPECT_TRUE(harness.services.systemWallpaper->updates.back().handedOff);
    EXPECT_EQ(model.lockScreenStatus.get(), selection.currentStatus);
    selection.currentStatus = LockScreenSelectionService::Off{};
    selection.onChange();
    EXPECT_FALSE(harness.services.systemWallpaper->updates.back().handedOff);
}

TEST_F(AppModelPlayback, MouseAudioAndMediaFollowWhatTheRenderersWant) {
    settings.sceneMedia = true;
    settings.scenesTakeMouse = false;
    auto& model = start();
    auto& manager = harness.manager();
    EXPECT_FALSE(manager.takesMouse);
    EXPECT_EQ(harness.services.mouseTracker->enabled, false);

    manager.slots[1].rendererWantsMouse = true;
    manager.slots[1].rendererWantsMedia = true;
    manager.wantsSpectrumOn(1, true);
    // Audio and media react to the manager's callbacks at once, while the pointer tracker is
    // checked only after a refresh, because the recompute sets it once the playbacks are applied.
    EXPECT_TRUE(harness.services.audio->active);
    EXPECT_EQ(harness.services.audio->starts, 1);
    manager.onWantsMediaChange();
    EXPECT_EQ(harness.services.nowPlaying->active, true);
    model.refreshDisplays(false);
    EXPECT_EQ(harness.services.mouseTracker->enabled, true);

    // A locked session stops capture and reading.
    harness.monitor().change([](SystemConditions& c) { c.sessionInactive = true; });
    // The renderers still want sound and media here; the inactive session alone ends both.
    EXPECT_FALSE(harness.services.audio->active);
    EXPECT_EQ(harness.services.audio->stops, 1);
    EXPECT_EQ(harness.services.nowPlaying->active, false);
}

}  // namespace
}  // namespace vorlith
