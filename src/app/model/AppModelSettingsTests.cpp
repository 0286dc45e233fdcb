#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using testing::AppModelHarness;
using testing::makeDisplay;

// Each new volume must restart the half-second wait, so a burst ends in one write holding the last
// value.
TEST(AppModelSettings, VolumeBurstIsWrittenOnceHalfASecondAfterTheLastChange) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    auto before = harness.savedSettings();
    // Every write replaces the file; removing it shows exactly when the next one comes.
    std::filesystem::remove(harness.paths.settingsFile());

    for (int step = 1; step <= 20; ++step) {
        // The steps rise from 0.025 to 0.475 and the last jumps to 0.8, so the saved value shows
        // which change was written.
        model.setVolume(step == 20 ? 0.8 : step / 40.0, "A");
        harness.loop.advance(20ms);
        EXPECT_FALSE(std::filesystem::exists(harness.paths.settingsFile())) << step;
    }
    // Twenty changes leave one timer, so each change replaced the wait of the one before.
    EXPECT_EQ(harness.loop.pendingTimers().size(), 1U);
    // The last change is already 20 ms old when the loop ends. Adding 479 ms makes 499, still too
    // early, and the next millisecond reaches 500.
    harness.loop.advance(479ms);
    EXPECT_FALSE(std::filesystem::exists(harness.paths.settingsFile()));
    harness.loop.advance(1ms);
    ASSERT_TRUE(std::filesystem::exists(harness.paths.settingsFile()));
    EXPECT_EQ(harness.savedSettings().displays.at("A").volume, 0.8);
    EXPECT_NE(harness.savedSettings(), before);
    // Removed again to show that nothing more is written, even after ten seconds.
    std::filesystem::remove(harness.paths.settingsFile());
    harness.loop.advance(10s);
    EXPECT_FALSE(std::filesystem::exists(harness.paths.settingsFile()));
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST(AppModelSettings, AMuteInAVolumeBurstWritesBothAtOnceAndNothingLater) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    model.setVolume(0.4, "A");
    // The volume change is still waiting at this point, so a file found after the next call was
    // written by the mute.
    std::filesystem::remove(harness.paths.settingsFile());
    model.setMuted(true, "A");
    // Read without advancing the loop. The mute saves the whole settings, so the waiting volume
    // goes along with it.
    auto saved = harness.savedSettings().displays.at("A");
    EXPECT_EQ(saved.volume, 0.4);
    EXPECT_TRUE(saved.isMuted);
    // The delayed save was dropped, as its value is already in the file; the wait of a second
    // below confirms it.
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
    std::filesystem::remove(harness.paths.settingsFile());
    harness.loop.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(harness.paths.settingsFile()));
}

TEST(AppModelSettings, VolumeIsClampedWhenStored) {
    AppModelHarness harness;
    auto& model = harness.make();
    // Above the range, below it, inside it and not a number. NaN fails every ordered comparison,
    // so volume > 0 is false and 0 is stored.
    const std::pair<double, double> cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {std::nan(""), 0.0}};
    for (auto [given, stored] : cases) {
        // No display is connected; the first call creates the entry for A and the later ones
        // change it.
        model.setVolume(given, "A");
        EXPECT_EQ(model.settings->displays.at("A").volume, stored) << given;
    }
}

TEST(AppModelSettings, DisplayChangesCreateEntriesMutedUnlessPrimary) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    harness.connected = {makeDisplay("P", 1, true), makeDisplay("S", 2, false)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    // The refresh configured both; drop them to see the entries made here.
    model.updateSettings(false, [](AppSettings& next) { next.displays.clear(); });
    model.apply(item, "P");
    model.apply(item, "S");
    // No connected display has this id. The choice is stored all the same, in a new entry that
    // starts muted like that of a secondary display.
    model.setScaleMode(ScaleMode::fit, "elsewhere");
    const auto& saved = model.settings->displays;
    EXPECT_FALSE(saved.at("P").isMuted);
    EXPECT_TRUE(saved.at("S").isMuted);
    EXPECT_TRUE(saved.at("elsewhere").isMuted);
    EXPECT_EQ(saved.at("elsewhere").scaleMode, ScaleMode::fit);
    EXPECT_EQ(saved.at("P").wallpaperID, item.id);
    // Three immediate changes in a row must leave the file equal to the model.
    EXPECT_EQ(harness.savedSettings(), model.settings.get());

    model.clearWallpaper("P");
    EXPECT_EQ(model.settings->displays.at("P").wallpaperID, std::nullopt);
}

TEST(AppModelSettings, ApplyToAllWithoutDisplaysStillSavesAndRecomputes) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    auto& model = harness.make();
    auto applies = harness.manager().applied.size();
    // Without a refresh the model has no displays, so the loop in applyToAll adds nothing, but the
    // update around it must still save and recompute once.
    model.applyToAll(item);
    EXPECT_TRUE(model.settings->displays.empty());
    EXPECT_TRUE(std::filesystem::exists(harness.paths.settingsFile()));
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);
}

TEST(AppModelSettings, FrameRateAndQualityChangesGiveFailedScenesAnotherChance) {
    struct Case {
        const char* name;
        FrameRate fromRate;
        FrameRate toRate;
        SceneQuality fromQuality;
        SceneQuality toQuality;
        bool cleared;
    };
    // The expected value is true just where a rate or quality goes down. standard and fps30 share
    // the limit of 30, so that switch is not a reduction.
    const Case cases[] = {
        {"display to fps60", FrameRate::display, FrameRate::fps60, SceneQuality::high, SceneQuality::high, true},
        {"standard to fps30", FrameRate::standard, FrameRate::fps30, SceneQuality::high, SceneQuality::high, false},
        {"fps15 to fps60", FrameRate::fps15, FrameRate::fps60, SceneQuality::high, SceneQuality::high, false},
        {"high to low", FrameRate::standard, FrameRate::standard, SceneQuality::high, SceneQuality::low, true},
        {"medium to high", FrameRate::standard, FrameRate::standard, SceneQuality::medium, SceneQuality::high, false},
    };
    for (const auto& test : cases) {
        AppModelHarness harness;
        AppSettings settings;
        settings.frameRate = test.fromRate;
        settings.sceneQuality = test.fromQuality;
        harness.writeSettings(settings);
        auto& model = harness.make();
        // A random id stands for a scene that failed; it needs no real item, since the test looks
        // at whether the set was emptied.
        model.failedLiveScenes.set({Uuid::random()});
        // Both setters run in each case. The one given the present value must not clear anything,
        // or the cases expecting false would fail.
        model.setFrameRate(test.toRate);
        model.setSceneQuality(test.toQuality);
        EXPECT_EQ(model.failedLiveScenes->empty(), test.cleared) << test.name;
        EXPECT_EQ(harness.savedSettings().frameRate, test.toRate) << test.name;
        EXPECT_EQ(harness.savedSettings().sceneQuality, test.toQuality) << test.name;
    }
}

TEST(AppModelSettings, SceneMediaAsksBeforeOnAndForgetsAndRebuildsWhenOff) {
    AppModelHarness harness;
    auto& model = harness.make();
    auto& reader = *harness.services.nowPlaying;
    model.setSceneMedia(true);
    EXPECT_EQ(reader.accessRequests, 1);
    // Turning the option on asks for access but rebuilds nothing; the rebuild belongs to turning
    // it off.
    EXPECT_EQ(harness.manager().mediaRebuilds, 0);
    model.setSceneMedia(false);
    EXPECT_EQ(reader.forgets, 1);
    EXPECT_EQ(harness.manager().mediaRebuilds, 1);
    EXPECT_FALSE(harness.savedSettings().sceneMedia);
}

TEST(AppModelSettings, SimpleSettersSaveAtOnce) {
    AppModelHarness harness;
    auto& model = harness.make();
    model.togglePause();
    model.toggleMuteAll();
    // Pause options share one setter, which takes the field to change as a pointer to member.
    model.setPauseOption(&AppSettings::pauseOnBattery, false);
    model.setIdlePauseMinutes(30);
    model.setSyncSystemWallpaper(false);
    model.setPlayScenesLive(false);
    model.setScenesTakeMouse(false);
    model.setAutoCheckUpdates(false);
    // Read without letting the loop run, so each setter above must have written directly, not
    // after a delay.
    auto saved = harness.savedSettings();
    EXPECT_TRUE(saved.userPaused);
    EXPECT_TRUE(saved.globalMuted);
    EXPECT_FALSE(saved.pauseOnBattery);
    EXPECT_EQ(saved.idlePauseMinutes, 30);
    EXPECT_FALSE(saved.syncSystemWallpaper);
    EXPECT_FALSE(saved.playScenesLive);
    EXPECT_FALSE(saved.scenesTakeMouse);
    EXPECT_FALSE(saved.autoCheckUpdates);
    // The update checker must hear about the change exactly once, besides the value being saved.
    EXPECT_EQ(harness.services.updateChecker->automatic, std::vector<bool>{false});
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST(AppModelSettings, ARefusedLoginItemAlertsOnceAndTheSettingFollowsTheItem) {
    // Runs for switching on and for switching off, since the wording of the alert depends on the
    // direction.
    for (bool request : {true, false}) {
        AppModelHarness harness;
        // The login item and the saved setting both start opposite to the request, so a refused
        // change leaves the item there and the setting has to return to it.
        harness.launchAtLogin.enabled = !request;
        AppSettings settings;
        settings.launchAtLogin = !request;
        harness.writeSettings(settings);
        // Makes the login item refuse the change with this text, which must come back unaltered as
        // the alert's message.
        harness.launchAtLogin.failure = "read-only folder";
        Localization::setLanguage(Language::chinese);
        auto& model = harness.make();
        model.setLaunchAtLogin(request);
        EXPECT_EQ(model.settings->launchAtLogin, request);  // until the correction runs
        harness.loop.runUntilIdle();
        EXPECT_EQ(model.settings->launchAtLogin, !request);
        // The correction has to reach the file too, or the next start would load the refused
        // value.
        EXPECT_EQ(harness.savedSettings().launchAtLogin, !request);
        ASSERT_EQ(model.alerts().size(), 1U);
        EXPECT_EQ(model.alerts()[0].title, request ? "无法开启开机自动启动" : "无法关闭开机自动启动");
        EXPECT_EQ(model.alerts()[0].message, "read-only folder");
    }
}

TEST(AppModelSettings, LoginItemChangesReachTheItem) {
    AppModelHarness harness;
    auto& model = harness.make();
    model.setLaunchAtLogin(true);
    EXPECT_TRUE(harness.launchAtLogin.enabled);
    EXPECT_TRUE(harness.savedSettings().launchAtLogin);
    model.setLaunchAtLogin(false);
    EXPECT_FALSE(harness.launchAtLogin.enabled);
    // Runs whatever was posted, so that a wrongly raised alert would show up in the check below.
    harness.loop.runUntilIdle();
    EXPECT_TRUE(model.alerts().empty());
}

TEST(AppModelSettings, LeftoverStillsAreRepairedOnceAtATime) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    auto& sync = *harness.services.systemWallpaper;
    model.removeLeftoverStills();
    // The first removal has not reported back yet, so this second request must be ignored and a
    // single one recorded.
    model.removeLeftoverStills();
    ASSERT_EQ(sync.removals.size(), 1U);
    EXPECT_TRUE(model.isRemovingLeftoverStills.get());
    // Set before the callback runs, to show that the count is read when the removal ends and not
    // when it starts.
    sync.leftovers = 2;
    // Plays the service's answer by hand, reporting failure. The flag must be cleared all the
    // same, and an alert must follow.
    sync.removals[0](false);
    EXPECT_FALSE(model.isRemovingLeftoverStills.get());
    EXPECT_EQ(model.leftoverStills.get(), 2);
    harness.loop.runUntilIdle();
    ASSERT_EQ(model.alerts().size(), 1U);
    EXPECT_EQ(model.alerts()[0].title, "没能换回遗留的静帧");
}

TEST(AppModelSettings, RelaunchQuitsOnlyWhenTheNewProcessStarted) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    int quits = 0;
    // Counts requests to quit in place of ending the test process.
    model.onTerminate = [&] { ++quits; };
    EXPECT_TRUE(model.canRelaunch());
    model.relaunch();
    EXPECT_EQ(quits, 1);
    // From here the launch fails, so the second relaunch must raise an alert and leave the count
    // of quits at 1.
    harness.relauncher.failure = "no such file";
    model.relaunch();
    EXPECT_EQ(quits, 1);
    harness.loop.runUntilIdle();
    ASSERT_EQ(model.alerts().size(), 1U);
    EXPECT_EQ(model.alerts()[0].title, "无法重新打开 Vorlith");
    EXPECT_EQ(model.alerts()[0].message, "no such file");
}

}  // namespace
}  // namespace vorlith
