/*
 * Drives the sync's restore through the wallpaper store from start to end, with a fake desktop, a
 * fake agent and a loop, clock and workers moved by hand. The fixture brings the sync to the point
 * where its still shows on two Spaces, and each test then turns it off, quits, logs out or starts
 * it anew. Results are read from the store file on disk, the sync's saved state, the transaction's
 * journal, the agent's restart count and the log. Nothing on the loop or the workers proceeds
 * until a test settles or advances them, which is how the moments in the middle of a write can be
 * checked.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/FakeWallpaperAgent.h"
#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "platform/desktop/FakeDesktopImageBackend.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/RgbaImage.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
namespace fx = testing::store;

// A sync with a store and an agent: its first still is set on display A, and the store
// then shows that still on two Spaces, as the system mirrors a desktop picture.
class StoreRestoreFixture : public ::testing::Test {
protected:
    // The order matters: the user's picture and store must be in place before the sync starts,
    // since it records both before it sets its first still.
    StoreRestoreFixture() {
        desktop->show("A", folder / "user-a.jpg");
        folder.write("user-a.jpg", "a");
        std::filesystem::create_directories(storeFile.parent_path());
        platform::writeFileAtomically(storeFile, userStore);
        // The capture answers at once with a 16 by 9 frame, and waiting for the agent only
        // advances the manual clock, so no test sleeps.
        sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(folder / "data"),
            .backend = desktop,
            .captureFrame =
                [](const std::string&, std::function<void(std::optional<DisplayFrame>)> done) {
                    done(DisplayFrame{testing::syncFrame(16, 9), false});
                },
            .captureRetryDelays = {30s, 90s},
            .powerOffWindow = 60s,
            .scheduler = loop,
            .workers = workers,
            .connectedDisplays = [this] { return std::vector<DisplayInfo>{display}; },
            .storeFile = storeFile,
            .agent = agent,
            .agentWaits = {[this](platform::Duration d) { loop.fakeClock().advance(d); },
                           [this] { return loop.fakeClock().continuousNow(); }},
        });
        sync->start();
        sync->update({testing::syncPlayback(display, 1)}, true, false);
        // The still has to be captured and set before the next lines, which dereference the
        // record's still name.
        settle();
        const auto& record = sync->state().displays.at("A");
        // The state keeps only the file name of a still, while the store names pictures by file
        // URL.
        const std::string stillURL = "file://" + (sync->directory() / *record.still).string();
        auto store = PlistValue::dictionary(userStore);
        const auto still = PlistValue::dictionary(fx::picture(stillURL).binary());
        WallpaperIndex::setNode(&still, {"Spaces", "", "Displays", "A"}, store);
        WallpaperIndex::setNode(&still, {"Spaces", "S2", "Displays", "A"}, store);
        // Written straight to the file, past the sync, as the system would do it. Until here the
        // file held the user's own nodes.
        platform::writeFileAtomically(storeFile, PlistValue::binary(Plist(store)));
    }
    void settle() { testing::settle(loop, workers); }
    // Reads the file anew on each call, so the checks see what was really written.
    PlistDictionary store() const { return PlistValue::dictionary(platform::readFile(storeFile)); }

    // Declared first because `storeFile` is built from it, and destroyed last because the others
    // keep files in it.
    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::shared_ptr<platform::testing::FakeDesktopImageBackend> desktop =
        std::make_shared<platform::testing::FakeDesktopImageBackend>();
    std::shared_ptr<testing::FakeWallpaperAgent> agent = std::make_shared<testing::FakeWallpaperAgent>();
    std::filesystem::path storeFile = WallpaperIndex::standardURL(folder / "system");
    // Both the first content of the store file and the reference that restored nodes are compared
    // with.
    Bytes userStore = fx::typicalStore().binary();
    DisplayInfo display = testing::syncDisplay("A", 1);
    // Declared last so that it is destroyed first, while the loop and the workers it refers to
    // still exist.
    std::unique_ptr<SystemWallpaperSync> sync;
};

TEST_F(StoreRestoreFixture, TurningOffRewritesEverySpaceInTheBackgroundAndDefersUpdates) {
    // Only computes the restore; the store is not written by this call.
    const auto restore = sync->storeRestore();
    ASSERT_TRUE(restore);
    EXPECT_TRUE(restore->needed) << "stills on two Spaces";

    // Going from enabled to disabled starts the store restore. The write is not finished when
    // `update` returns, but the flag and the pending mark are already set.
    sync->update({testing::syncPlayback(display, 1)}, false, false);
    EXPECT_TRUE(sync->writingStore());
    EXPECT_TRUE(sync->state().restorePending);
    sync->update({testing::syncPlayback(display, 2)}, true, false);  // deferred
    // Runs the loop but not the workers, so the write stays unfinished and the update above must
    // not have started a capture.
    loop.runUntilIdle();
    EXPECT_FALSE(sync->isCapturing("A"));

    settle();
    EXPECT_FALSE(sync->writingStore());
    EXPECT_EQ(agent->restarts, 1);
    EXPECT_TRUE(logs.contains("Restored the system wallpaper of every Space and display through its store"));
    const auto user = PlistValue::dictionary(userStore);
    const auto ours = WallpaperIndex::showsFile(sync->directory());
    // On S2 it is enough that no still is left; on the Space with the empty name the user's exact
    // node must be back.
    EXPECT_FALSE(ours(WallpaperIndex::node({"Spaces", "S2", "Displays", "A"}, store()))) << "no still left there";
    EXPECT_EQ(*WallpaperIndex::node({"Spaces", "", "Displays", "A"}, store()),
              *WallpaperIndex::node({"Spaces", "", "Displays", "A"}, user));
    EXPECT_FALSE(sync->state().restorePending);
    EXPECT_EQ(sync->storeControl()->transaction().journal().writes.back().reason, "restore");
    // The update that started the restore had set this to false, so only the deferred one can have
    // made it true again.
    EXPECT_TRUE(sync->isEnabled()) << "the deferred update ran after the write";
}

TEST_F(StoreRestoreFixture, TwoFailuresInARowStopUsingTheStore) {
    // With a refusal set, the fake agent turns every restart down, and its text is expected in the
    // log.
    agent->refusal = "WallpaperAgent isn't running";
    sync->update({testing::syncPlayback(display, 1)}, false, false);
    settle();
    // After one failure the restore stays pending, so that a later quit or start tries again.
    EXPECT_EQ(sync->state().storeRestoreFailures, 1);
    EXPECT_TRUE(sync->state().restorePending);
    EXPECT_TRUE(
        logs.contains("Could not restore the system wallpaper through its store (WallpaperAgent isn't running)"));

    // The quit writes on the calling thread.
    sync->restoreAll();
    // Refused attempts count as well: one from turning off, one from the quit.
    EXPECT_EQ(agent->restarts, 2);
    // The second failure reaches `kStoreRestoreFailureLimit`, so the pending mark is dropped and
    // no further store restore is offered.
    EXPECT_EQ(sync->state().storeRestoreFailures, 2);
    EXPECT_FALSE(sync->state().restorePending);
    EXPECT_TRUE(logs.contains("2 times in a row"));
    EXPECT_FALSE(sync->storeRestore());
}

TEST_F(StoreRestoreFixture, LeftoversAreCountedAndReplacedOnceTheStoreIsNoLongerRestored) {
    EXPECT_EQ(sync->leftoverStillCount(), 0) << "a restore through the store would take them all back";
    agent->refusal = "WallpaperAgent isn't running";
    sync->update({testing::syncPlayback(display, 1)}, false, false);
    settle();
    sync->restoreAll();
    ASSERT_EQ(sync->state().storeRestoreFailures, 2);
    // Two, one for each Space on which the fixture placed the still.
    EXPECT_EQ(sync->leftoverStillCount(), 2);

    // From here the agent accepts again, so the replacement itself can succeed although restoring
    // was given up.
    agent->refusal.reset();
    std::optional<bool> replaced;
    int storeWrites = 0;
    sync->onStoreWritten = [&] { ++storeWrites; };
    sync->removeLeftoverStills([&](bool done) { replaced = done; });
    EXPECT_TRUE(sync->writingStore());
    settle();
    EXPECT_EQ(replaced, true);
    EXPECT_EQ(storeWrites, 1);
    EXPECT_EQ(sync->leftoverStillCount(), 0);
    // A successful replacement also clears the failure count and the record of the snapshot.
    EXPECT_FALSE(sync->state().storeRestoreFailures);
    EXPECT_FALSE(sync->state().snapshot);
    EXPECT_EQ(sync->storeControl()->transaction().journal().writes.back().reason, "remove leftover stills");
    // The system default's picture took the stills' places.
    EXPECT_EQ(*WallpaperIndex::node({"Spaces", "S2", "Displays", "A"}, store()),
              *WallpaperIndex::node({"SystemDefault"}, store()));
}

TEST_F(StoreRestoreFixture, AQuitSoonAfterALogoutLeavesTheStoreToTheNextLaunch) {
    // Notes the time of the logout and, as two Spaces need the store, marks the restore as
    // pending.
    sync->willPowerOff();
    EXPECT_TRUE(sync->state().restorePending);
    // 30 s is inside the fixture's window of 60 s, so the quit counts as part of the logout and
    // must not restart the agent.
    loop.advance(30s);
    sync->restoreAll();
    EXPECT_EQ(agent->restarts, 0);
    EXPECT_TRUE(logs.contains("Logging out or shutting down"));
    EXPECT_TRUE(sync->state().restorePending);
    EXPECT_EQ(desktop->current("A")->url, folder / "user-a.jpg") << "the current Space through the system API";
}

TEST_F(StoreRestoreFixture, AQuitLongAfterALogoutWritesTheStore) {
    sync->willPowerOff();
    // 90 s is past the 60 s window, so the logout is taken as not having happened and the quit
    // restores as usual.
    loop.advance(90s);
    sync->restoreAll();
    EXPECT_EQ(agent->restarts, 1);
    EXPECT_FALSE(sync->state().restorePending);
}

// What writes killed by a crash left: the next start removes exactly those, and only
// once a backup the journal names is newer than an orphan.
TEST_F(StoreRestoreFixture, TheNextStartRemovesWhatKilledWritesLeftAndNothingElse) {
    const auto backups = sync->directory() / "StoreBackups";
    const StoreTransaction transaction(storeFile, backups);
    const Bytes current = platform::readFile(storeFile);
    auto edited = PlistValue::dictionary(current);
    const auto picture = PlistValue::dictionary(fx::picture("file:///u/x.jpg").binary());
    WallpaperIndex::setNode(&picture, {"Spaces", "S3", "Displays", "A"}, edited);
    // A real write, so that the journal names a backup whose time the files below can be placed
    // around.
    const std::string named =
        transaction.write(PlistValue::binary(Plist(edited)), current, "restore", [](auto, auto) {}).backup;
    const auto namedTime = std::filesystem::last_write_time(backups / named);
    // Creates a file with a chosen modification time, since the clean-up decides by age relative
    // to the named backup.
    const auto put = [](const std::filesystem::path& file, std::filesystem::file_time_type time) {
        platform::writeFileAtomically(file, std::string_view("left"));
        std::filesystem::last_write_time(file, time);
        return file;
    };
    // An hour older than the named backup and in no journal entry: to be removed.
    const auto orphan = put(backups / "Index.20240101-000000-0000000A.plist", namedTime - 1h);
    // Newer than the newest named backup, so it may belong to a write not yet journalled and must
    // stay.
    const auto inFlight = put(backups / "Index.20240101-000000-0000000B.plist", namedTime + 1s);
    const auto storeTemporary =
        put(storeFile.parent_path() / (".vorlith-" + Uuid::random().toString() + ".tmp"), namedTime);
    const auto stateTemporary = put(sync->directory() / ".state.json.tmp-00000000deadbeef", namedTime);
    const auto snapshotTemporary =
        put(sync->directory() / ".Index.before-vorlith.plist.tmp-0123456789abcdef", namedTime);
    // Right prefix, but the ending is not the 16 hexadecimal digits of the two names above.
    const auto notOurs = put(sync->directory() / ".state.json.tmp-notours", namedTime);
    const auto usersFile = put(storeFile.parent_path() / "Index.plist.bak", namedTime);
    // Without this the old sync would still be alive while the new one is constructed over the
    // same folder.
    sync.reset();

    // The constructor alone does the clean-up; `start` is not called.
    sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
        .paths = AppPaths(folder / "data"),
        .backend = desktop,
        .scheduler = loop,
        .workers = workers,
        .storeFile = storeFile,
        .agent = agent,
    });
    for (const auto& gone : {orphan, storeTemporary, stateTemporary, snapshotTemporary})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    for (const auto& kept : {backups / named, inFlight, notOurs, usersFile, storeFile})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    // Two temporary files from the sync's own folder, plus the orphaned backup and the store's
    // temporary file from the transaction.
    EXPECT_TRUE(logs.contains("Removed 4 files left by writes that did not finish"));
}

}  // namespace
}  // namespace vorlith
