/*
 * Drives the wallpaper sync against a desktop in memory, with time and background work moved by
 * the test. update() hands over the playbacks, running the loop turns them into frame requests,
 * and answering a request lets the still be written and set. The desktop and the event signals are
 * shared with the sync, so a test can change the desktop behind its back or fire an event. Syncs
 * made one after another in a test use the same folder and desktop, which plays a relaunch. The
 * loop has to run before a request can be answered.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "platform/desktop/FakeDesktopImageBackend.h"
#include "platform/image/RgbaImage.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeDesktopImageBackend;
using testing::syncDisplay;
using testing::syncPlayback;

// A sync over a desktop in memory, a manual loop and manual workers. Frame requests wait
// for the test to answer them.
class SyncFixture : public ::testing::Test {
protected:
    // Keeps the callback so that the test decides when a capture ends and how: a frame is a
    // success, nullopt a failure.
    struct FrameRequest {
        std::string displayID;
        std::function<void(std::optional<DisplayFrame>)> done;
    };

    // Both picture files must exist on disk, since a restore whose original file is gone keeps the
    // still instead. A has a scaling option and B has none, so a restore can be checked for
    // options as well.
    SyncFixture() {
        desktop->show("A", folder / "user-a.jpg", {{platform::desktopImageScalingKey, std::uint64_t{1}}});
        desktop->show("B", folder / "user-b.jpg");
        folder.write("user-a.jpg", "a");
        folder.write("user-b.jpg", "b");
    }

    // Can be called several times in a test. The new sync finds the stills and the state file of
    // the one before it, as after a relaunch.
    std::unique_ptr<SystemWallpaperSync> makeSync() {
        return std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(folder / "data"),
            .backend = desktop,
            .captureFrame =
                [this](const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done) {
                    requests.push_back({displayID, std::move(done)});
                },
            .captureRetryDelays = {30s, 90s},
            .powerOffWindow = 60s,
            .scheduler = loop,
            .workers = workers,
            .connectedDisplays = [this] { return connected; },
            .spaceChanges = &spaceChanges,
            .powerOffs = &powerOffs,
        });
    }

    // Answers the oldest frame request and lets the still be written and set.
    void answer(std::optional<DisplayFrame> frame) {
        // A failed assertion leaves this helper, not the calling test, and keeps front() from
        // being called on an empty vector.
        ASSERT_FALSE(requests.empty());
        // Taken out of the list before the callback runs, so a request pushed meanwhile cannot
        // invalidate it.
        auto request = std::move(requests.front());
        requests.erase(requests.begin());
        request.done(std::move(frame));
        settle();
    }
    void answerFrame(bool standIn = false) { answer(DisplayFrame{testing::syncFrame(16, 9), standIn}); }
    void settle() { testing::settle(loop, workers); }
    std::filesystem::path stillFolder() const { return folder / "data" / "SystemWallpaper"; }
    // The filter leaves out state.json and foreign files, and the sorted order lets tests compare
    // the whole list.
    std::vector<std::string> stillsOnDisk() const {
        return testing::sortedNames(stillFolder(),
                                    [](const std::string& name) { return SystemWallpaperSync::isStillName(name); });
    }

    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    platform::FakeSystemEventSignal spaceChanges;
    platform::FakeSystemEventSignal powerOffs;
    std::shared_ptr<FakeDesktopImageBackend> desktop = std::make_shared<FakeDesktopImageBackend>();
    // In the order they were asked for; answer() takes from the front.
    std::vector<FrameRequest> requests;
    DisplayInfo displayA = syncDisplay("A", 1);
    DisplayInfo displayB = syncDisplay("B", 2);
    std::vector<DisplayInfo> connected{displayA, displayB};
};

TEST_F(SyncFixture, SetsAStillRecordsTheOriginalAndGivesItBack) {
    auto sync = makeSync();
    sync->start();
    const std::vector playbacks{syncPlayback(displayA, 1)};
    sync->update(playbacks, true, false);
    sync->update(playbacks, true, false);
    loop.runUntilIdle();
    ASSERT_EQ(requests.size(), 1u) << "two updates with the same playbacks capture once";
    EXPECT_EQ(requests[0].displayID, "A");
    answerFrame();

    const auto still = desktop->current("A");
    ASSERT_TRUE(still);
    EXPECT_TRUE(sync->isStill(still->url));
    EXPECT_EQ(still->options, SystemWallpaperSync::stillOptions());
    EXPECT_TRUE(SystemWallpaperSync::isComplete(still->url, {16, 9}));
    // Read back from disk rather than from the sync, since this is what a next start would find.
    auto saved = SystemWallpaperState::load(sync->stateFile());
    ASSERT_TRUE(saved.displays.contains("A"));
    EXPECT_EQ(saved.displays["A"].original->url, folder / "user-a.jpg");
    EXPECT_EQ(saved.displays["A"].original->imageScaling, 1u);
    EXPECT_EQ(saved.displays["A"].still, still->url.filename().string());
    EXPECT_EQ(desktop->current("B")->url, folder / "user-b.jpg") << "a display without a playback is left alone";

    // Turning the sync off gives the picture back with its options and forgets the record.
    sync->update(playbacks, false, false);
    EXPECT_EQ(desktop->current("A")->url, folder / "user-a.jpg");
    EXPECT_EQ(desktop->current("A")->options,
              (platform::DesktopImageOptions{{platform::desktopImageScalingKey, std::uint64_t{1}}}));
    EXPECT_TRUE(SystemWallpaperState::load(sync->stateFile()).displays.empty());
    // Giving the picture back leaves two traces in memory: that A's original was restored, and the
    // name of the still it had.
    EXPECT_TRUE(sync->restoredOriginals().contains("A"));
    EXPECT_TRUE(sync->keptStills().at("A").contains(still->url.filename().string()));

    // Every later update while off restores again, which changes nothing now.
    const auto setsBefore = desktop->sets.size();
    sync->update(playbacks, false, false);
    EXPECT_EQ(desktop->sets.size(), setsBefore);
}

TEST_F(SyncFixture, ReusesACompleteStillAfterARelaunch) {
    const std::vector playbacks{syncPlayback(displayA, 1)};
    {
        // The scope ends this sync without restoreAll(), so its still and its record stay on disk
        // for the next one.
        auto sync = makeSync();
        sync->update(playbacks, true, false);
        loop.runUntilIdle();
        answerFrame();
    }
    const auto still = desktop->current("A")->url;
    // Puts the user's picture back by hand, so that finding the still on the desktop below proves
    // it was set again.
    desktop->show("A", folder / "user-a.jpg");

    auto relaunched = makeSync();
    relaunched->update(playbacks, true, false);
    loop.runUntilIdle();
    EXPECT_TRUE(requests.empty()) << "a complete still of the same name is set without capturing";
    EXPECT_EQ(desktop->current("A")->url, still);

    // A damaged file under the name is captured and written again.
    std::filesystem::resize_file(still, std::filesystem::file_size(still) - 2);
    EXPECT_FALSE(SystemWallpaperSync::isComplete(still, {16, 9}));
    // This file holds the single letter written by the fixture and is no picture at all.
    EXPECT_FALSE(SystemWallpaperSync::isComplete(folder / "user-a.jpg", {16, 9}));
    auto third = makeSync();
    third->update(playbacks, true, false);
    loop.runUntilIdle();
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(SyncFixture, CapturesPropertyChangesLaterAndPausedOnesAgain) {
    auto sync = makeSync();
    auto playback = syncPlayback(displayA, 1);
    sync->update({playback}, true, false);
    loop.runUntilIdle();
    answerFrame();

    // A running display: 1.5 s later, not provisional.
    playback.userProperties.insert_or_assign("speed", WEValue::number(2));
    sync->update({playback}, true, false);
    // 1400 ms and then 100 ms make the 1.5 s exactly, so the request has to come at the end of the
    // wait and not before.
    loop.advance(1400ms);
    EXPECT_TRUE(requests.empty());
    loop.advance(100ms);
    ASSERT_EQ(requests.size(), 1u);
    answerFrame();
    EXPECT_TRUE(sync->pausedPropertyStills().empty());

    // A paused display gets a provisional still, and a new one once it runs again.
    playback.userProperties.insert_or_assign("speed", WEValue::number(3));
    playback.paused = true;
    sync->update({playback}, true, false);
    // The mark is set by update() itself, before the wait is over and a frame is asked for.
    EXPECT_TRUE(sync->pausedPropertyStills().contains("A"));
    loop.advance(1500ms);
    answerFrame();
    const auto provisional = desktop->current("A")->url;
    EXPECT_EQ(provisional.filename(), sync->signatures().at("A").stillName("A", true, false));

    // The properties stay as they were. Running again is enough for a new capture, because the
    // still on the desktop is a provisional one.
    playback.paused = false;
    sync->update({playback}, true, false);
    loop.advance(1500ms);
    ASSERT_EQ(requests.size(), 1u);
    answerFrame();
    EXPECT_EQ(desktop->current("A")->url.filename(), sync->signatures().at("A").stillName("A", false, false));
    EXPECT_FALSE(std::filesystem::exists(provisional)) << "the provisional still is deleted once replaced";
}

TEST_F(SyncFixture, RetriesThenGivesThePictureBack) {
    auto sync = makeSync();
    const std::vector playbacks{syncPlayback(displayA, 1)};
    // The display shows a still already, left by an earlier run, and has a record.
    sync->update(playbacks, true, false);
    loop.runUntilIdle();
    answerFrame();

    auto changed = playbacks;
    // Another wallpaper item is captured as soon as the loop runs, without the 1.5 s that a
    // changed property waits.
    changed[0].item = testing::syncItem(2);
    sync->update(changed, true, false);
    loop.runUntilIdle();
    answer(std::nullopt);
    EXPECT_TRUE(requests.empty());
    // The first failure waits 30 s: nothing comes at 29 s, and the second attempt comes one second
    // later.
    loop.advance(29s);
    EXPECT_TRUE(requests.empty());
    loop.advance(1s);
    answer(std::nullopt);
    // The second failure waits 90 s. The third finds no delay left in the list of two, so the sync
    // gives up.
    loop.advance(90s);
    answer(std::nullopt);
    // Three failed attempts log two notices, as the last one is told in other words, without the
    // "yet" that this prefix ends with.
    const auto retries = logs.messages(platform::LogLevel::notice);
    EXPECT_EQ(
        std::count_if(retries.begin(), retries.end(),
                      [](const std::string& text) { return text.starts_with("No frame to sync for display A yet"); }),
        2);
    EXPECT_TRUE(logs.contains("No frame to sync for display A; restoring its original system wallpaper"));
    EXPECT_EQ(desktop->current("A")->url, folder / "user-a.jpg");
    EXPECT_TRUE(sync->signatures().contains("A")) << "not tried again until the signature changes";
}

TEST_F(SyncFixture, DropsCapturesOvertakenByNewerChanges) {
    auto sync = makeSync();
    auto first = syncPlayback(displayA, 1);
    sync->update({first}, true, false);
    loop.runUntilIdle();
    answer(std::nullopt);  // now sleeping before the first retry

    // A new wallpaper while the old capture sleeps: the old one never asks again.
    auto second = syncPlayback(displayA, 2);
    sync->update({second}, true, false);
    loop.runUntilIdle();
    ASSERT_EQ(requests.size(), 1u);
    // Both retry delays together are 30 + 90 = 120 s, so a first capture that was still alive
    // would have asked again by now.
    loop.advance(200s);
    ASSERT_EQ(requests.size(), 1u);

    // A newer wallpaper while the second one's still is written: written, not set, kept
    // for deletion with the next still.
    auto request = std::move(requests.front());
    requests.clear();
    request.done(DisplayFrame{testing::syncFrame(16, 9), false});
    loop.runUntilIdle();  // the write is queued, not run
    auto third = syncPlayback(displayA, 3);
    sync->update({third}, true, false);
    // Runs the second wallpaper's write, whose still is now out of date, and lets the third one
    // ask for its frame.
    settle();
    const std::string latest = sync->signatures().at("A").stillName("A", false, false);
    // Worked out from the playback, because the sync now holds the signature of the third
    // wallpaper.
    const std::string secondName = SystemWallpaperSignature::make(second)->stillName("A", false, false);
    EXPECT_TRUE(sync->keptStills().at("A").contains(secondName));
    EXPECT_EQ(desktop->current("A")->url, folder / "user-a.jpg");

    answerFrame();
    EXPECT_EQ(desktop->current("A")->url.filename(), latest);
    EXPECT_EQ(stillsOnDisk(), std::vector{latest}) << "the overtaken still is deleted with the next";
}

TEST_F(SyncFixture, WritesStandInFramesUnderTheirOwnName) {
    auto sync = makeSync();
    auto playback = syncPlayback(displayA, 1);
    sync->update({playback}, true, false);
    loop.runUntilIdle();
    answerFrame(true);
    const auto signature = sync->signatures().at("A");
    EXPECT_EQ(desktop->current("A")->url.filename(), signature.stillName("A", false, true));
    EXPECT_FALSE(std::filesystem::exists(stillFolder() / signature.stillName("A", false, false)));
}

TEST_F(SyncFixture, RefusalsAndScreenlessDisplaysLeaveNoRecord) {
    auto sync = makeSync();
    desktop->refuseAll = true;
    sync->update({syncPlayback(displayA, 1)}, true, false);
    loop.runUntilIdle();
    answerFrame();
    EXPECT_TRUE(logs.contains("Could not set the system wallpaper of A: the desktop refused"));
    // The desktop still shows the user's picture after a refusal, so there is nothing to give back
    // and no record may stay.
    EXPECT_TRUE(SystemWallpaperState::load(sync->stateFile()).displays.empty());

    desktop->refuseAll = false;
    desktop->screenless.insert(displayB.displayID);
    // A changed wallpaper for A, since a display is not tried again with the same one.
    sync->update({syncPlayback(displayA, 3), syncPlayback(displayB, 2)}, true, false);
    loop.runUntilIdle();
    // Two answers are needed, since a frame is asked for B as well although its desktop picture
    // can't be read.
    answerFrame();
    answerFrame();
    const std::string unreadable = "Can't read the system wallpaper of B; not syncing it";
    EXPECT_TRUE(logs.contains(unreadable));
    auto saved = SystemWallpaperState::load(sync->stateFile());
    EXPECT_TRUE(saved.displays.contains("A"));
    EXPECT_FALSE(saved.displays.contains("B"));

    // An expected state of the session, told once and not as a fault.
    sync->update({syncPlayback(displayA, 4), syncPlayback(displayB, 5)}, true, false);
    loop.runUntilIdle();
    answerFrame();
    answerFrame();
    const auto told = logs.messages(platform::LogLevel::info);
    EXPECT_EQ(std::count(told.begin(), told.end(), unreadable), 1);
    const auto errors = logs.messages(platform::LogLevel::error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), unreadable), 0);
}

TEST_F(SyncFixture, StandsAsideWhileHandedOff) {
    auto sync = makeSync();
    const std::vector playbacks{syncPlayback(displayA, 1), syncPlayback(displayB, 2)};
    sync->update(playbacks, true, false);
    loop.runUntilIdle();
    ASSERT_EQ(requests.size(), 2u);
    // The third argument hands the desktop off: the signatures are dropped and running captures
    // are stopped.
    sync->update(playbacks, true, true);
    EXPECT_TRUE(sync->signatures().empty());
    // These two requests were made before the hand-off. Their callbacks can still be called, but
    // must no longer lead to a set.
    answerFrame();
    answerFrame();
    EXPECT_TRUE(desktop->sets.empty()) << "captures that were stopped set nothing";

    sync->selectionTookOver();
    // The playbacks are the same as before, yet they count as new because the hand-off emptied the
    // signatures.
    sync->update(playbacks, true, false);
    loop.runUntilIdle();
    EXPECT_EQ(requests.size(), 2u) << "the end of a hand-off captures every display again";
}

TEST_F(SyncFixture, ReappliesOnceAfterSpaceSwitches) {
    auto sync = makeSync();
    sync->start();
    sync->update({syncPlayback(displayA, 1), syncPlayback(displayB, 2)}, true, false);
    loop.runUntilIdle();
    answerFrame();
    answerFrame();
    const auto stillA = desktop->current("A")->url;
    // B's picture given back on this Space.
    sync->update({syncPlayback(displayA, 1),
                  [&] {
                      auto none = syncPlayback(displayB, 2);
                      none.item.reset();
                      return none;
                  }()},
                 true, false);
    // The stills were set in the order they were answered, A at index 0 and B at 1. B's current
    // picture is no use here, as it is the user's again.
    const auto stillB = desktop->sets[1].url;

    // Another Space still shows the old pictures: A the user's, B the sync's still.
    desktop->space = 1;
    desktop->show("A", folder / "user-a.jpg");
    desktop->show("B", stillB);
    const auto setsBefore = desktop->sets.size();
    // Every switch starts the 300 ms wait anew. The last one comes at 200 ms, so the sets are due
    // at 500 ms; a wait counted from the first switch would end inside the 299 ms step.
    spaceChanges.fire();
    loop.advance(100ms);
    spaceChanges.fire();
    loop.advance(100ms);
    spaceChanges.fire();
    loop.advance(299ms);
    EXPECT_EQ(desktop->sets.size(), setsBefore);
    loop.advance(1ms);
    // One set for each display: A gets its still again, and B, which has no wallpaper now, gets
    // the user's picture.
    EXPECT_EQ(desktop->sets.size(), setsBefore + 2);
    EXPECT_EQ(desktop->current("A")->url, stillA);
    EXPECT_EQ(desktop->current("B")->url, folder / "user-b.jpg");
}

TEST_F(SyncFixture, StartSweepsLeftoversAndKeepsWhatIsUsed) {
    std::filesystem::create_directories(stillFolder());
    // One unused still, one half-written file, two stills in use and two files whose names don't
    // match the pattern for stills.
    for (const char* name : {"0F3A-77C2-1A2B3C4D.jpg", "notes.jpg", "X-12345678.jpg.tmp", "A-0000abcd.jpg",
                             "B-0000abcd.jpg", "A-0000ABCD.JPG"})
        folder.write(("data/SystemWallpaper/" + std::string(name)).c_str(), "x");
    SystemWallpaperState state;
    state.displays["A"].still = "A-0000abcd.jpg";
    state.displays["Z"].still = "photo.jpg";  // not ours: ignored, and the record dropped
    state.save(stillFolder() / "state.json");
    // B has no record, so its still is kept solely because the desktop shows it.
    desktop->show("B", stillFolder() / "B-0000abcd.jpg");

    // The state file is read and checked in the constructor, so the message is there before
    // start().
    auto sync = makeSync();
    EXPECT_TRUE(logs.contains("Ignoring the still photo.jpg of Z in state.json: not one of ours"));
    EXPECT_FALSE(sync->state().displays.contains("Z"));
    sync->start();
    // A second start must not subscribe to Space changes again, or each switch would be handled
    // twice.
    sync->start();
    EXPECT_EQ(spaceChanges.subscriberCount(), 1u);
    EXPECT_EQ(stillsOnDisk(), (std::vector<std::string>{"A-0000abcd.jpg", "B-0000abcd.jpg"}));
    EXPECT_TRUE(std::filesystem::exists(stillFolder() / "notes.jpg"));
    // Differs from A's still in nothing but capital letters, which is enough to count as foreign
    // and be left alone.
    EXPECT_TRUE(std::filesystem::exists(stillFolder() / "A-0000ABCD.JPG"));
    EXPECT_FALSE(std::filesystem::exists(stillFolder() / "X-12345678.jpg.tmp"));
}

TEST_F(SyncFixture, QuitGivesEveryPictureBackAndAKeptRecordSurvives) {
    auto sync = makeSync();
    sync->update({syncPlayback(displayA, 1), syncPlayback(displayB, 2)}, true, false);
    loop.runUntilIdle();
    answerFrame();
    answerFrame();
    // B's original file is gone: its still stays and its record is dropped.
    std::filesystem::remove(folder / "user-b.jpg");
    sync->restoreAll();
    EXPECT_EQ(desktop->current("A")->url, folder / "user-a.jpg");
    EXPECT_TRUE(sync->isStill(desktop->current("B")->url));
    EXPECT_TRUE(logs.contains("Original system wallpaper of B is unknown or gone (" + (folder / "user-b.jpg").string() +
                              "); keeping the still"));
    // Both records are gone for different reasons: A's picture was given back, and B's can't be
    // any more.
    EXPECT_TRUE(SystemWallpaperState::load(sync->stateFile()).displays.empty());

    // A display that went away keeps its record until a restore finds it again.
    auto again = makeSync();
    again->update({syncPlayback(displayA, 1)}, true, false);
    loop.runUntilIdle();
    EXPECT_TRUE(requests.empty()) << "the still left on disk is complete and set again";
    // Leaving A out of the playbacks is not the same as a playback without an item: that gives the
    // picture back, while this keeps the record.
    again->update({}, true, false);
    EXPECT_TRUE(SystemWallpaperState::load(again->stateFile()).displays.contains("A"));
    EXPECT_FALSE(again->isCapturing("A"));
}

}  // namespace
}  // namespace vorlith
