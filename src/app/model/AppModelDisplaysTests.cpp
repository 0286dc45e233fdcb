/*
 * Tests how the model takes in connected displays, gives new ones a configuration and answers
 * lookups about what they show. A test fills harness.connected, calls refreshDisplays and checks
 * settings, published displays and the readings passed to the fullscreen monitor. Fallback ids
 * make the model read again after one second, so those tests step the harness loop's clock by
 * exact amounts. Settings that the model should start with are written before make().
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

// Takes the fields in DisplayConfig's own order. The last two, volume and mute, are the ones a
// newcomer doesn't inherit from the template.
DisplayConfig configOf(std::optional<Uuid> wallpaper, std::optional<Uuid> playlist, ScaleMode mode, double volume,
                       bool muted) {
    return DisplayConfig{wallpaper, playlist, mode, volume, muted};
}

TEST(AppModelDisplays, FirstDisplaysGetTheirDefaultsAndNewcomersCopyTheFirstThatShowsSomething) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("P", 1, true), makeDisplay("S", 2, false, 1920)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    // No saved display names a wallpaper or playlist yet, so there is no template and both get
    // defaults: sound on for the primary display, muted for the other.
    EXPECT_EQ(model.settings->displays.at("P"), configOf(std::nullopt, std::nullopt, ScaleMode::fill, 1.0, false));
    EXPECT_EQ(model.settings->displays.at("S"), configOf(std::nullopt, std::nullopt, ScaleMode::fill, 1.0, true));
    EXPECT_EQ(harness.savedSettings().displays, model.settings->displays);
    EXPECT_EQ(model.displays.get(), harness.connected);
    EXPECT_EQ(harness.monitor().fullscreenMonitor.displayUpdates.back(), harness.connected);

    // The first configuration in display order that names something is the template.
    auto playlist = Uuid::random();
    auto wallpaper = Uuid::random();
    // Both displays now qualify as the template. P wins because it comes first among the connected
    // displays, although S is written first here.
    model.updateSettings(false, [&](AppSettings& next) {
        next.displays["S"] = configOf(wallpaper, std::nullopt, ScaleMode::center, 0.3, false);
        next.displays["P"] = configOf(std::nullopt, playlist, ScaleMode::fit, 0.4, false);
    });
    // Two newcomers in one reading share a template that is worked out once, before either of them
    // is saved.
    harness.connected.push_back(makeDisplay("T", 3, false, 3840));
    harness.connected.push_back(makeDisplay("U", 4, false, 5760));
    model.refreshDisplays(false);
    // Playlist and scale mode come from P, while its volume of 0.4 and its sound are replaced by
    // 1.0 and muted.
    auto copied = configOf(std::nullopt, playlist, ScaleMode::fit, 1.0, true);
    EXPECT_EQ(model.settings->displays.at("T"), copied);
    EXPECT_EQ(model.settings->displays.at("U"), copied);
    EXPECT_TRUE(harness.loop.pendingTimers().empty());

    // P is now empty and is passed over. T and U also name something, but S stands before them, so
    // V copies its wallpaper and center mode, with volume 1.0 instead of 0.3.
    model.updateSettings(false, [&](AppSettings& next) { next.displays["P"] = DisplayConfig::defaults(true); });
    harness.connected.push_back(makeDisplay("V", 5, false, 7680));
    model.refreshDisplays(false);
    EXPECT_EQ(model.settings->displays.at("V"), configOf(wallpaper, std::nullopt, ScaleMode::center, 1.0, true));
}

TEST(AppModelDisplays, AFallbackIDWaitsOneSecondForASecondReadingAndNoMore) {
    AppModelHarness harness;
    // One fallback id is enough to hold back the whole reading: N has a proper id, yet it isn't
    // configured until the recheck.
    harness.connected = {makeDisplay("display-1", 1, true), makeDisplay("N", 2, false, 1920)};
    auto& model = harness.make();
    CaptureLogSink log;
    model.refreshDisplays(false);
    EXPECT_TRUE(log.contains("A display's UUID can't be read; reading the displays again in 1 s"));
    // Each display is named with its id, so a person can tell which id is which monitor.
    EXPECT_TRUE(log.contains(
        "Displays: display-1 \"Display 1\" 1920×1080 at (0, 0) primary; N \"Display 2\" 1920×1080 at (1920, 0)"));
    EXPECT_TRUE(model.settings->displays.empty());  // not trusted yet
    // The displays are published at once all the same; only saving their configuration waits.
    EXPECT_EQ(model.displays->size(), 2U);
    ASSERT_EQ(harness.loop.pendingTimers().size(), 1U);
    EXPECT_EQ(harness.loop.pendingTimers()[0].delay, std::chrono::seconds(1));

    // Stops 1 ms short of the delay, so the next step of 1 ms shows that the recheck runs at
    // exactly 1000 ms.
    harness.loop.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(model.settings->displays.empty());
    harness.loop.advance(std::chrono::milliseconds(1));
    // The recheck says what it settled on.
    EXPECT_TRUE(log.contains("Displays read again: display-1 \"Display 1\""));
    // The recheck configures the newcomer even though the fallback id is still there.
    EXPECT_TRUE(model.settings->displays.contains("N"));
    // Even a recheck doesn't save anything under a fallback id, as such displays are never counted
    // as newcomers.
    EXPECT_FALSE(model.settings->displays.contains("display-1"));
    // The fallback id is still there, but a recheck doesn't schedule another one, so the model
    // can't keep polling.
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST(AppModelDisplays, ANewerFirstReadingReplacesThePendingRecheck) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("display-1", 1, true)};
    auto& model = harness.make();
    // Each refreshDisplays call passes one list to the fullscreen monitor, so the size of this
    // list counts the readings.
    auto& readings = harness.monitor().fullscreenMonitor.displayUpdates;
    model.refreshDisplays(false);
    harness.loop.advance(std::chrono::milliseconds(600));
    // Made at 600 ms, this reading cancels the recheck due at 1000 ms and sets a new one for 1600
    // ms.
    model.refreshDisplays(false);
    ASSERT_EQ(harness.loop.pendingTimers().size(), 1U);
    harness.loop.advance(std::chrono::milliseconds(999));  // the first recheck was due 599 ms ago
    EXPECT_EQ(readings.size(), 2U);
    harness.loop.advance(std::chrono::milliseconds(1));
    // The clock is at 600 + 999 + 1 = 1600 ms, and the third reading is the recheck itself.
    EXPECT_EQ(readings.size(), 3U);

    // A finished recheck doesn't use up the retry: a new first reading schedules its own.
    model.refreshDisplays(false);
    auto rechecks = harness.loop.pendingTimers().size();
    EXPECT_EQ(rechecks, 1U);
    harness.model.reset();  // a recheck outliving the model does nothing
    harness.loop.advance(std::chrono::seconds(2));
}

// Which display is the primary one is the planner's (PlaybackPlannerTests.cpp); the model
// answers with it and hands it to the lock screen.
TEST(AppModelDisplays, ThePrimaryDisplayFollowsTheConnectedDisplaysAndReachesTheLockScreen) {
    AppModelHarness harness;
    auto& model = harness.make();
    EXPECT_EQ(model.primaryDisplayID(), std::nullopt);
    // Neither display is marked primary, so the answer falls to the first one in the list.
    harness.connected = {makeDisplay("A", 1, false), makeDisplay("C", 3, false, 1920)};
    model.refreshDisplays(false);
    EXPECT_EQ(model.primaryDisplayID(), "A");
    EXPECT_EQ(harness.services.lockScreen->updates.back().primaryDisplayID, "A");
}

TEST(AppModelDisplays, LookupsPreferTheSingleWallpaperAndListDisplaysInOrder) {
    AppModelHarness harness;
    auto shown = harness.addItem("shown");
    auto other = harness.addItem("other");
    AppSettings settings;
    // A has both a wallpaper and a playlist, and the lookups below expect the wallpaper to win.
    settings.displays["A"] = configOf(shown.id, Uuid::random(), ScaleMode::fill, 1, false);
    settings.displays["B"] = configOf(other.id, std::nullopt, ScaleMode::fill, 1, false);
    settings.displays["C"] = configOf(shown.id, std::nullopt, ScaleMode::fill, 1, false);
    settings.displays["D"] = configOf(std::nullopt, Uuid::random(), ScaleMode::fill, 1, false);
    harness.writeSettings(settings);
    harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920), makeDisplay("C", 3, false, 3840),
                         makeDisplay("D", 4, false, 5760)};
    auto& model = harness.make();
    // All four displays have saved configurations, so this reading finds no newcomers and leaves
    // the settings as written.
    model.refreshDisplays(false);
    EXPECT_EQ(model.wallpaper(harness.connected[0])->id, shown.id);
    EXPECT_EQ(model.wallpaper(harness.connected[3]), std::nullopt);  // the playlist resolved nothing
    auto showing = model.displaysShowing(shown);
    ASSERT_EQ(showing.size(), 2U);
    EXPECT_EQ(showing[0].id, "A");
    EXPECT_EQ(showing[1].id, "C");
    // An unknown display gets defaults as an answer only; the lookup doesn't add it to the
    // settings.
    EXPECT_EQ(model.config(makeDisplay("Z", 9, false)), DisplayConfig::defaults(false));
    EXPECT_FALSE(model.settings->displays.contains("Z"));
}

TEST(AppModelDisplays, ForgettingDisplaysSavedEmptyRunsOnce) {
    AppModelHarness harness;
    AppSettings settings;
    // Only an entry equal to defaults(false) is dropped. The next one differs by its sound being
    // on, and the third is muted but names a wallpaper, so 2 of 3 remain.
    settings.displays["empty-muted"] = DisplayConfig::defaults(false);
    settings.displays["empty-unmuted"] = DisplayConfig::defaults(true);
    settings.displays["chosen"] = configOf(Uuid::random(), std::nullopt, ScaleMode::fill, 1, true);
    harness.writeSettings(settings);
    auto& model = harness.make();
    CaptureLogSink log;
    model.forgetDisplaysSavedEmpty(harness.defaults);
    EXPECT_TRUE(log.contains("Forgetting 1 displays saved empty by an earlier version"));
    EXPECT_FALSE(model.settings->displays.contains("empty-muted"));
    EXPECT_EQ(model.settings->displays.size(), 2U);
    EXPECT_EQ(harness.savedSettings().displays, model.settings->displays);
    EXPECT_EQ(harness.defaults.boolean(AppModel::kForgotDisplaysSavedEmptyKey), true);

    // The same kind of entry is added after the flag was stored. The second call returns at the
    // flag, so a display that is empty and muted from now on is kept.
    model.updateSettings(false, [](AppSettings& next) { next.displays["again"] = DisplayConfig::defaults(false); });
    model.forgetDisplaysSavedEmpty(harness.defaults);
    EXPECT_TRUE(model.settings->displays.contains("again"));
}

}  // namespace
}  // namespace vorlith
