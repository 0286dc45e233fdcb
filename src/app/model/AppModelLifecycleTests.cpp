/*
 * Checks what the app model does at launch, at quit, after a wake and when screens change. The
 * harness supplies fakes that count calls or keep their arguments, so a test sets up files,
 * settings and displays, calls make(), then start() or tearDown(), and reads the traces. The loop
 * and its timers move only when a test runs them, which lets it look at the state before a delayed
 * save or a background result lands.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using testing::AppModelHarness;
using testing::makeDisplay;

// Uses observers as a clock: each appends its name when its value changes, so the list shows the
// order of the steps, while the counters show that each service was started once.
TEST(AppModelLifecycle, StartRunsItsStepsInOrder) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    AppSettings settings;
    settings.lockScreenLive = true;
    settings.autoCheckUpdates = false;
    harness.writeSettings(settings);
    harness.connected = {makeDisplay("A", 1, true)};
    harness.launchAtLogin.enabled = true;
    auto& model = harness.make();
    // A count other than zero gives the leftoverStills observer a change to report.
    harness.services.systemWallpaper->leftovers = 3;

    // Each step leaves a trace in its fake; the steps read what the earlier ones left.
    std::vector<std::string> order;
    auto& services = harness.services;
    auto token = model.conditions.observe([&](const auto&) { order.push_back("conditions"); });
    auto leftovers = model.leftoverStills.observe([&](const auto&) { order.push_back("leftoverStills"); });
    auto settingsToken = model.settings.observe([&](const auto&) { order.push_back("settings"); });
    auto displaysToken = model.displays.observe([&](const auto&) { order.push_back("displays"); });
    // Set just before the start, so that reading the monitor's conditions changes the model's
    // value and the observer fires.
    services.systemMonitor->current.onBattery = true;

    model.start();
    EXPECT_TRUE(harness.appNap.isHeld());
    EXPECT_EQ(services.systemMonitor->starts, 1);
    EXPECT_EQ(services.systemWallpaper->starts, 1);
    EXPECT_EQ(services.lockScreen->stillDeletions, 1);
    EXPECT_EQ(services.videoVariants->sweeps, 1);
    EXPECT_EQ(services.lockScreenSelection->starts, std::vector<bool>{true});
    EXPECT_EQ(services.updateChecker->automatic, std::vector<bool>{false});
    EXPECT_EQ(model.displays->size(), 1U);
    EXPECT_FALSE(services.manager->applied.empty());
    EXPECT_TRUE(model.settings->launchAtLogin);
    EXPECT_EQ(harness.defaults.values.count(AppModel::kForgotDisplaysSavedEmptyKey), 1U);
    // The importer hears of the library, to make again the thumbnails a crash lost.
    ASSERT_EQ(services.importer->thumbnailRestores.size(), 1U);
    ASSERT_EQ(services.importer->thumbnailRestores[0].size(), 1U);
    EXPECT_EQ(services.importer->thumbnailRestores[0][0].id, item.id);
    // Conditions before the leftover count, the login item's setting before the displays
    // (whose refresh configures the new display: the second settings change).
    EXPECT_EQ(order, (std::vector<std::string>{"conditions", "leftoverStills", "settings", "settings", "displays"}));
}

TEST(AppModelLifecycle, LockScreenSelectionStartsDisabledWithoutThePlatformsSupport) {
    AppModelHarness harness;
    AppSettings settings;
    settings.lockScreenLive = true;
    harness.writeSettings(settings);
    harness.capabilities.lockScreenSelection = false;
    harness.make().start();
    // The service is still started, but with false: the user's setting counts only where the
    // platform has the capability.
    EXPECT_EQ(harness.services.lockScreenSelection->starts, std::vector<bool>{false});
}

// Runs the same start unlocked and locked. Unlocked, the playlist moves on and audio capture
// begins; locked, both must wait.
TEST(AppModelLifecycle, AStartWithTheScreenLockedMakesNoLaunchAdvanceAndNoCapture) {
    for (bool locked : {false, true}) {
        AppModelHarness harness;
        auto a = harness.addItem("a");
        auto b = harness.addItem("b");
        Playlist list;
        list.id = Uuid::random();
        list.name = "列表";
        list.itemIDs = {a.id, b.id};
        list.advanceOnUnlock = true;
        // The playlist is saved before make(), so its folder has to exist already.
        std::filesystem::create_directories(harness.paths.root);
        PlaylistStore(harness.paths).add(list);
        AppSettings settings;
        settings.sceneMedia = true;
        settings.displays["A"] = DisplayConfig::defaults(true);
        settings.displays["A"].playlistID = list.id;
        harness.writeSettings(settings);
        harness.connected = {makeDisplay("A", 1, true)};
        auto& model = harness.make();
        harness.monitor().current.sessionInactive = locked;
        // The playlist's rotation has been running for a while.
        model.refreshDisplays(false);
        auto shownBefore = model.playlistItemIDs->at("A");
        // Set directly on the slot of display 1, which is "A", so that no callback starts the
        // capture before start() does.
        harness.manager().slots[1].rendererWantsSpectrum = true;
        harness.manager().slots[1].rendererWantsMedia = true;
        harness.loop.advance(1min);

        model.start();
        ASSERT_TRUE(model.playlistItemIDs->contains("A"));
        // The playlist has two items, so an advance is bound to show a different id. The id stays
        // the same exactly when the screen is locked.
        EXPECT_EQ(model.playlistItemIDs->at("A") == shownBefore, locked) << locked;
        EXPECT_EQ(harness.services.audio->starts, locked ? 0 : 1) << locked;
    }
}

TEST(AppModelLifecycle, TearDownRestoresFlushesAndEndsEverything) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto site = harness.addItem("site", WallpaperKind::web);
    // Declares the switch "on" with the value false, so that setting it to true below leaves a
    // changed property to save.
    std::ofstream(harness.paths.itemDirectory(site.id) / "project.json")
        << R"({"type": "web", "general": {"properties": {"on": {"type": "bool", "value": false}}}})";
    auto scene = harness.addItem("scene", WallpaperKind::image, true);
    auto& model = harness.make();
    model.start();
    harness.manager().wantsSpectrumOn(1, true);
    // Puts the scene on trial, as if it had begun to play live.
    harness.manager().onLiveSceneTrialStarted(scene.id);
    ASSERT_EQ(model.trials().trying, std::set<Uuid>{scene.id});
    model.setWEProperty(site, "on", WEValue::boolean(true));
    model.setVolume(0.3, "A");
    // The changes above wait on a timer. Without a pending one, the checks after the quit would
    // not show that tearDown() wrote them.
    ASSERT_FALSE(harness.loop.pendingTimers().empty());
    // With the file gone, the volume read back below can only come from the save that tearDown()
    // makes.
    std::filesystem::remove(harness.paths.settingsFile());

    model.tearDown();
    // Nothing stays on trial, so the next start suspects nothing.
    EXPECT_TRUE(model.trials().trying.empty());
    // The record on disk is what the next start reads, so it must be cleared along with the one in
    // memory.
    auto record = LiveSceneTrials::load(harness.paths.root / "live-scenes.json");
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->trying.empty());
    WEPropertiesStore properties(harness.paths);
    properties.load();
    EXPECT_EQ(properties.values(site.id).at("on"), WEValue::boolean(true));
    EXPECT_EQ(harness.services.systemWallpaper->restores, 1);
    EXPECT_EQ(harness.savedSettings().displays.at("A").volume, 0.3);
    EXPECT_EQ(harness.services.nowPlaying->active, false);
    EXPECT_EQ(harness.manager().tearDowns, 1);
    // No timer may be left to fire after everything has been taken down.
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST(AppModelLifecycle, TearDownStopsARunningCapture) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto item = harness.addItem("a");
    auto& model = harness.make();
    model.start();
    // The display needs a wallpaper first, so that there is a renderer whose wish for the spectrum
    // starts the capture.
    model.apply(item, "A");
    harness.manager().wantsSpectrumOn(1, true);
    ASSERT_TRUE(harness.services.audio->active);
    model.tearDown();
    EXPECT_FALSE(harness.services.audio->active);
    EXPECT_EQ(harness.services.audio->stops, 1);
}

// The login item is the truth and the setting follows it. The setting starts on, the item is
// turned off outside the app, and one sync brings the setting to off.
TEST(AppModelLifecycle, SyncLaunchAtLoginMirrorsTheItemAndSavesAtOnce) {
    AppModelHarness harness;
    AppSettings settings;
    settings.launchAtLogin = true;
    harness.writeSettings(settings);
    harness.launchAtLogin.enabled = true;
    auto& model = harness.make();
    model.setVolume(0.5, "A");              // a pending save is replaced by the immediate one
    harness.launchAtLogin.enabled = false;  // turned off in the desktop's settings
    model.syncLaunchAtLogin();
    EXPECT_FALSE(model.settings->launchAtLogin);
    EXPECT_FALSE(harness.savedSettings().launchAtLogin);
    EXPECT_EQ(harness.savedSettings().displays.at("A").volume, 0.5);
    // The waiting volume change went out with the immediate save, so its timer is gone too.
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
    EXPECT_TRUE(harness.launchAtLogin.requests.empty());  // never changes the item itself
}

TEST(AppModelLifecycle, AWakeMarksEveryRendererForANewOne) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    // "C" gets no wallpaper below, which makes it the display with no renderer to replace.
    harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false), makeDisplay("C", 3, false)};
    auto& model = harness.make();
    model.start();
    model.apply(item, "A");
    model.apply(item, "B");
    // Stands for a scene that failed before the wake. The list must be empty afterwards, so that
    // such a scene gets another try.
    model.failedLiveScenes.set({Uuid::random()});
    auto& slots = harness.manager().slots;
    ASSERT_EQ(slots.at(1).renderersMade, 1);

    // The wake only marks the slots; the new renderers are made when the loop runs. The count for
    // display 1 therefore goes from 1 to 2 after runUntilIdle(), not here.
    harness.monitor().onWakeActive();
    EXPECT_TRUE(slots.at(1).needsNewRenderer);
    EXPECT_TRUE(slots.at(2).needsNewRenderer);
    EXPECT_FALSE(slots.at(3).needsNewRenderer);  // nothing to rebuild
    EXPECT_TRUE(model.failedLiveScenes->empty());
    EXPECT_EQ(harness.services.videoVariants->failedClears, 1);
    harness.loop.runUntilIdle();
    EXPECT_EQ(slots.at(1).renderersMade, 2);
    EXPECT_EQ(slots.at(2).renderersMade, 2);
    EXPECT_FALSE(slots.at(3).hasRenderer);
}

TEST(AppModelLifecycle, ScreenChangesRefreshTheDisplays) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();
    EXPECT_TRUE(harness.screenObservers.empty());  // nothing is observed before the start
    model.start();
    ASSERT_EQ(harness.screenObservers.size(), 1U);

    harness.connected.push_back(makeDisplay("B", 2, false, 1920));
    // Calls the callback that start() registered, as the platform would after a screen was plugged
    // in.
    harness.screenObservers.front()();
    ASSERT_EQ(model.displays->size(), 2U);
    EXPECT_EQ(model.displays->back().id, "B");
    // The refresh also gives the new display an entry in the settings.
    EXPECT_EQ(model.settings->displays.count("B"), 1U);
}

// At launch the assets are known to be ready, but not their size. start() only queues the
// measurement; the size appears once the worker has run and the loop has delivered it.
TEST(AppModelLifecycle, TheReadyAssetsFolderIsMeasuredInTheBackground) {
    AppModelHarness harness;
    harness.installAssets("12345");
    auto& model = harness.make();
    ASSERT_EQ(model.weAssets.get(), WEAssetsState{WEAssetsState::Ready{}});
    model.start();
    EXPECT_EQ(model.weAssets.get(), WEAssetsState{WEAssetsState::Ready{}});  // measured off the main thread
    harness.workers.runAll();
    harness.loop.runUntilIdle();
    // Each required file holds the 5 bytes of "12345", so the folder's size is 5 times the number
    // of files.
    auto expected = static_cast<std::int64_t>(5 * WEAssetsFolder::requiredFiles.size());
    EXPECT_EQ(model.weAssets.get(), WEAssetsState{WEAssetsState::Ready{expected}});
}

TEST(AppModelLifecycle, AMeasurementThatLandsAfterTheAssetsChangedIsDropped) {
    AppModelHarness harness;
    harness.installAssets();
    auto& model = harness.make();
    model.start();
    // The state changes while the measurement is queued. A late size must not turn Missing back
    // into Ready.
    model.weAssets.set(WEAssetsState{WEAssetsState::Missing{}});  // removed while measured
    harness.workers.runAll();
    harness.loop.runUntilIdle();
    EXPECT_EQ(model.weAssets.get(), WEAssetsState{WEAssetsState::Missing{}});
}

}  // namespace
}  // namespace vorlith
