/*
 * Drives AppModel on the harness's fake services and hand-run loop. What a test puts on disk or
 * into the defaults has to be there before make(), because the model loads it while it is being
 * built. Tests then change a fake or fire a callback that the model gave to a service, and read
 * the outcome from the model's observable values and from what the fakes recorded, such as the
 * playbacks applied by the manager. Some destroy the model and call kept callbacks again, which
 * must then do nothing.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::CaptureLogSink;
using testing::makeDisplay;

// Gives each job a fresh random id, so several jobs in one list stay distinct.
ImportJob job(ImportJobState state) {
    ImportJob made;
    made.id = Uuid::random();
    made.state = std::move(state);
    return made;
}

// Separates building the model from starting it: make() may create folders, load stores and
// construct services, but work, timers and writes to the defaults have to wait for start().
TEST(AppModel, FirstLaunchMakesTheFoldersLoadsDefaultsAndStartsNothing) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();

    // The empty name checks the data folder itself, since the root joined with "" is still the
    // root.
    for (const char* folder : {"", "Wallpapers", "Staging", "SystemWallpaper"}) {
        EXPECT_TRUE(std::filesystem::is_directory(harness.paths.root / folder)) << folder;
    }
    EXPECT_TRUE(model.items->empty());
    EXPECT_TRUE(model.playlists->empty());
    EXPECT_EQ(model.settings.get(), AppSettings());
    EXPECT_EQ(model.conditions.get(), SystemConditions());
    EXPECT_EQ(model.weAssets.get(), WEAssetsState{WEAssetsState::Missing{}});
    EXPECT_TRUE(model.displays->empty());
    EXPECT_EQ(model.assetsBannerDismissed.get(), std::nullopt);
    EXPECT_EQ(harness.services.checkerVersion, "1.2.0");

    auto& services = harness.services;
    // The whole list is compared, so a service made twice, left out, added or built in another
    // order fails here.
    EXPECT_EQ(services.made,
              (std::vector<std::string>{"mouseTracker", "audio", "nowPlaying", "systemMonitor", "videoVariants",
                                        "manager", "systemWallpaper", "lockScreen", "lockScreenSelection", "importer",
                                        "updateChecker", "updateInstaller"}));
    // Nothing is started, applied or published before `start()`.
    EXPECT_EQ(services.systemMonitor->starts, 0);
    EXPECT_EQ(services.systemWallpaper->starts, 0);
    EXPECT_TRUE(services.lockScreenSelection->starts.empty());
    EXPECT_TRUE(services.manager->applied.empty());
    EXPECT_TRUE(services.systemWallpaper->updates.empty());
    EXPECT_TRUE(services.lockScreen->updates.empty());
    EXPECT_EQ(services.mouseTracker->enabled, std::nullopt);
    EXPECT_EQ(services.nowPlaying->active, std::nullopt);
    EXPECT_TRUE(services.updateChecker->automatic.empty());
    // Zero tasks run means that building the model queued nothing on the loop; the next check does
    // the same for timers.
    EXPECT_EQ(harness.loop.runUntilIdle(), 0U);
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
    EXPECT_EQ(harness.defaults.writes, 0);
}

// The library keeps items in the order they were added and the model shows the newest first:
// first, second becomes second, first.
TEST(AppModel, ItemsAreTheLibraryReversedAndFollowImports) {
    AppModelHarness harness;
    auto first = harness.addItem("first");
    auto second = harness.addItem("second");
    auto& model = harness.make();
    ASSERT_EQ(model.items->size(), 2U);
    EXPECT_EQ(model.items->at(0).id, second.id);
    EXPECT_EQ(model.items->at(1).id, first.id);

    int notified = 0;
    auto token = model.items.observe([&](const auto&) { ++notified; });
    // The importer may report a change when the list is the same. The model then has to leave its
    // observers alone, or views would refresh for nothing.
    harness.services.importer->onLibraryChanged();
    EXPECT_EQ(notified, 0);  // the library did not change
}

TEST(AppModel, AnUnreadableLibraryIsLoggedAndTheRestStillLoads) {
    AppModelHarness harness;
    AppSettings settings;
    settings.userPaused = true;
    harness.writeSettings(settings);
    std::filesystem::create_directories(harness.paths.libraryFile());  // a folder where the file belongs
    // The sink has to exist before make(), because the library is loaded, and the failure logged,
    // while the model is built.
    CaptureLogSink log;
    auto& model = harness.make();
    EXPECT_TRUE(log.contains("Could not load the library: "));
    EXPECT_TRUE(model.items->empty());
    // The settings lie in a file of their own, so the failed library must not keep them from
    // loading.
    EXPECT_TRUE(model.settings->userPaused);
}

TEST(AppModel, ReadsTheBannerDismissalOnlyAsTextAndDevelopmentBuildsCompareAsSuch) {
    AppModelHarness number;
    // A value of the wrong type under the key counts as no dismissal; it is not turned into the
    // text "3".
    number.defaults.values[AppModel::kAssetsBannerDismissedKey] = std::int64_t{3};
    // Without a version the update checker is given the development label in its place, as the
    // check on checkerVersion shows.
    number.appVersion.reset();
    EXPECT_EQ(number.make().assetsBannerDismissed.get(), std::nullopt);
    EXPECT_EQ(number.services.checkerVersion, "开发版");

    AppModelHarness text;
    text.defaults.values[AppModel::kAssetsBannerDismissedKey] = std::string("missing");
    EXPECT_EQ(text.make().assetsBannerDismissed.get(), "missing");
}

TEST(AppModel, IsImportingWhileAJobIsNeitherFinishedNorFailed) {
    AppModelHarness harness;
    auto& model = harness.make();
    auto& jobs = harness.services.importer->currentJobs;
    // A copy: the installer goes with the model.
    auto busy = harness.services.updateInstaller->isBusy;
    EXPECT_FALSE(model.isImporting());
    // Ended jobs stay in the importer's list, so an import in progress has to be told by job state
    // and not by the list being non-empty.
    jobs.push_back(job(ImportJobState::finished()));
    jobs.push_back(job(ImportJobState::failed("no")));
    EXPECT_FALSE(model.isImporting());
    for (const auto& state : {ImportJobState::queued(), ImportJobState::copying(), ImportJobState::extracting(),
                              ImportJobState::transcoding(0.5), ImportJobState::generatingThumbnail()}) {
        // Each state is tried as the only unfinished job and removed again, so one busy state
        // cannot hide another that is wrongly ignored.
        jobs.push_back(job(state));
        EXPECT_TRUE(model.isImporting());
        EXPECT_TRUE(busy());
        jobs.pop_back();
    }
    // With a job still queued a living model would answer busy, so the false below can only come
    // from the model being gone.
    jobs.push_back(job(ImportJobState::queued()));
    harness.model.reset();
    EXPECT_FALSE(busy());  // the model is gone
}

TEST(AppModel, PublishCheckNeedsAnEnabledManifestOnDiskWithAStillForEveryItem) {
    AppModelHarness harness;
    auto& model = harness.make();
    auto& publisher = *harness.services.lockScreen;
    auto item = Uuid::random();
    std::filesystem::create_directories(publisher.file.parent_path());
    // The content does not matter to these cases: the manifest comes from publisher.current, and
    // the file only has to exist.
    std::ofstream(publisher.file) << "{}";

    struct Case {
        const char* name;
        bool enabled;
        std::vector<testing::ManifestEntry> displays;
        bool fileExists;
        bool published;
    };
    // Each of the first three cases breaks one condition. In the last, display B has neither an
    // item nor a still, which does not count against publishing; only a display with an item needs
    // a still.
    const Case cases[] = {
        {"disabled", false, {}, true, false},
        {"file deleted", true, {}, false, false},
        {"item without still", true, {{"A", item, std::nullopt}}, true, false},
        {"still or no item", true, {{"A", item, "/still.jpg"}, {"B", std::nullopt, std::nullopt}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publisher.current = testing::makeManifest(c.enabled, c.displays);
        if (!c.fileExists) std::filesystem::remove(publisher.file);
        EXPECT_EQ(model.isPublished(), c.published);
        // The services were handed the same check as a callback, and it must agree with the
        // model's own answer.
        EXPECT_EQ(harness.services.isPublished(), c.published);
        // Puts the file back after the case that deletes it, so that the next case starts with a
        // file on disk.
        std::ofstream(publisher.file) << "{}";
    }
}

// Fires the callbacks one service at a time and looks for the effect of each in the model or in
// the manager, then repeats some of them without a model.
TEST(AppModel, CallbacksReachTheModelAndDoNothingOnceItIsGone) {
    AppModelHarness harness;
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();
    auto& services = harness.services;

    services.systemMonitor->change([](SystemConditions& c) { c.onBattery = true; });
    EXPECT_TRUE(model.conditions->onBattery);
    // The first apply of this test: make() applies nothing, so the one entry comes from the
    // battery change.
    EXPECT_EQ(services.manager->applied.size(), 1U);  // recomputed

    services.mouseTracker->onMove(GlobalPoint{3, 4});
    services.mouseTracker->onButton(true, GlobalPoint{5, 6});
    ASSERT_EQ(services.manager->moves.size(), 1U);
    ASSERT_EQ(services.manager->buttons.size(), 1U);
    EXPECT_TRUE(services.manager->buttons[0].down);
    EXPECT_FALSE(services.manager->buttons[0].caught);

    services.nowPlaying->deniedPlayers = {"Spotify"};
    services.nowPlaying->onDeniedChange();
    EXPECT_EQ(model.mediaDenied.get(), std::vector<std::string>{"Spotify"});

    services.systemWallpaper->leftovers = 4;
    services.systemWallpaper->onStoreWritten();
    EXPECT_EQ(model.leftoverStills.get(), 4);

    auto failed = Uuid::random();
    int failedNotified = 0;
    auto token = model.failedLiveScenes.observe([&](const auto&) { ++failedNotified; });
    services.manager->onLiveSceneFailure(failed);
    services.manager->onLiveSceneFailure(failed);
    EXPECT_EQ(failedNotified, 1);  // the second failure recomputes without a change
    // One apply from the battery change and one from each of the two failures make three; the
    // denied players and the leftover stills caused none.
    EXPECT_EQ(services.manager->applied.size(), 3U);

    // Callbacks kept by a service that outlives the model do nothing.
    auto onChange = services.systemMonitor->onChange;
    auto onLibraryChanged = services.importer->onLibraryChanged;
    auto onFailure = services.manager->onLiveSceneFailure;
    auto onSpectrum = services.audio->onSpectrum;
    // The calls that follow have no expectations of their own: they pass if none of them touches
    // the destroyed model.
    harness.model.reset();
    onChange();
    onLibraryChanged();
    onFailure(failed);
    onSpectrum(std::span<const float>());
}

TEST(AppModel, ASpectrumWhilePausedReachesNoRenderer) {
    AppModelHarness harness;
    auto item = harness.addItem("clip");
    AppSettings settings;
    settings.displays["A"] = DisplayConfig{item.id, std::nullopt, ScaleMode::fill, 1.0, false};
    settings.displays["B"] = DisplayConfig{item.id, std::nullopt, ScaleMode::fill, 1.0, false};
    harness.writeSettings(settings);
    harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920)};
    auto& model = harness.make();
    // The displays are empty after make(); this call reads the connected ones and gives the
    // manager its slots, which are keyed by display number, here 1 and 2.
    model.refreshDisplays(false);
    auto& manager = harness.manager();
    // Both renderers ask for the spectrum, so that once the displays are covered only the pause
    // can explain why none arrives.
    manager.slots[1].rendererWantsSpectrum = true;
    manager.slots[2].rendererWantsSpectrum = true;

    const float spectrum[] = {0.5F, 0.25F};
    harness.services.audio->onSpectrum(spectrum);
    EXPECT_EQ(manager.slots[1].spectra.size(), 1U);
    EXPECT_EQ(manager.slots[2].spectra.size(), 1U);

    // Covering both displays pauses both. The counts below stay at 1, where a spectrum let through
    // would make them 2.
    harness.monitor().change([](SystemConditions& c) { c.coveredDisplays = {"A", "B"}; });
    harness.services.audio->onSpectrum(spectrum);
    EXPECT_EQ(manager.slots[1].spectra.size(), 1U);
    EXPECT_EQ(manager.slots[2].spectra.size(), 1U);
}

// The system wallpaper sync and the lock screen publisher each hold a capture callback; both must
// end up as requests to the manager, with the display's id kept.
TEST(AppModel, CapturesForTheSyncAndThePublisherAskTheManager) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    model.applyToAll(item);
    int answered = 0;
    harness.services.syncCapture("A", [&](std::optional<DisplayFrame> frame) {
        EXPECT_FALSE(frame.has_value());
        ++answered;
    });
    harness.services.publisherCapture("B", [&](std::optional<DisplayFrame>) { ++answered; });
    auto& captures = harness.manager().captures;
    ASSERT_EQ(captures.size(), 2U);
    EXPECT_EQ(captures[0].displayID, "A");
    EXPECT_EQ(captures[1].displayID, "B");
    captures[0].done(std::nullopt);
    // Only A's request was completed, so the count is 1 and not 2: B's caller is still waiting,
    // and one answer does not reach the other.
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace vorlith
