/*
 * Runs the snapshot code against real files in a temporary folder, with a test-written property
 * list as the system store. Each test writes a store, lets `updateSnapshot` decide what to do, and
 * then looks at the snapshot's bytes, the recorded state, the log or the original found for a
 * display. What matters in a store is whether it refers to a file in the sync's own folder,
 * because that decides between a fresh copy and a merge.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "platform/crypto/Sha256.h"
#include "platform/desktop/FakeDesktopImageBackend.h"
#include "platform/files/AtomicFile.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace store = testing::store;

// A sync over a simulated system store, as Index.plist files the test writes.
class SnapshotFixture : public ::testing::Test {
protected:
    // Each call gives a new sync over the same folders, so a second one finds the files the first
    // left behind, as in a later run. The capture callback never answers, since no test here needs
    // a frame.
    std::unique_ptr<SystemWallpaperSync> makeSync() {
        return std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(folder / "data"),
            .backend = std::make_shared<platform::testing::FakeDesktopImageBackend>(),
            .captureFrame = [](const std::string&, std::function<void(std::optional<DisplayFrame>)>) {},
            .captureRetryDelays = {},
            .scheduler = loop,
            .workers = workers,
            .connectedDisplays = {},
            .storeFile = storeFile,
            .defaultDesktopPicture = folder / "DefaultDesktop.heic",
        });
    }
    void writeStore(const testing::PlistNode& node) { platform::writeFileCreatingFolder(storeFile, node.binary()); }
    // The folder makes this one of the sync's files, as the store code looks for references into
    // that folder. The still itself need not exist.
    std::string ourStill(const std::string& name) const {
        return "file://" + (folder / "data" / "SystemWallpaper" / name).string();
    }
    std::vector<std::uint8_t> snapshotBytes(const SystemWallpaperSync& sync) const {
        return platform::readFile(sync.snapshotFile());
    }

    // Has to stay the first member: members are initialised in the order of declaration, and
    // `storeFile` is built from it.
    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::filesystem::path storeFile = folder / "system" / "Index.plist";
    DisplayInfo displayA = testing::syncDisplay("A", 1);
};

TEST_F(SnapshotFixture, TakesTrustsAndRefusesAlteredSnapshots) {
    // A has its own picture besides the system default, so finding /p/a.jpg below shows that the
    // display's node comes first.
    const auto original = store::dict({{"Displays", store::dict({{"A", store::picture("file:///p/a.jpg")}})},
                                       {"SystemDefault", store::picture("file:///p/default.jpg")}});
    writeStore(original);
    auto sync = makeSync();
    sync->updateSnapshot();
    EXPECT_EQ(snapshotBytes(*sync), original.binary()) << "a byte-for-byte copy of the store";
    ASSERT_TRUE(sync->state().snapshot);
    EXPECT_EQ(sync->state().snapshot->sha256, platform::Sha256::hex(platform::Sha256::digest(original.binary())));
    // The temporary copy was renamed, not left beside the snapshot.
    EXPECT_FALSE(std::filesystem::exists(sync->snapshotFile().string() + ".tmp"));
    EXPECT_TRUE(logs.contains("Saved a snapshot of the system wallpaper store"));
    EXPECT_EQ(sync->originalFromSnapshot(displayA).original->url, "/p/a.jpg");

    // One byte changed by someone else: the snapshot is not used, nor refreshed.
    auto bytes = snapshotBytes(*sync);
    // Flipping one bit keeps the length, so only the digest can reveal the change.
    bytes[bytes.size() / 2] ^= 1;
    platform::writeFileAtomically(sync->snapshotFile(), bytes);
    EXPECT_EQ(sync->originalFromSnapshot(displayA), SystemWallpaperState::Record{});
    // The store has to show a still here. With none in it, `updateSnapshot` would take a fresh
    // copy and replace the altered file, and the refused refresh would go untested.
    writeStore(store::dict({{"Displays", store::dict({{"A", store::picture(ourStill("A-0123abcd.jpg"))}})}}));
    sync->updateSnapshot();
    EXPECT_EQ(snapshotBytes(*sync), bytes);
}

TEST_F(SnapshotFixture, AdoptsALostRecordAndRetakesWhenNoStillIsLeft) {
    const auto before = store::dict({{"Displays", store::dict({{"A", store::picture("file:///p/a.jpg")},
                                                               {"B", store::picture("file:///p/b.jpg")}})}});
    writeStore(before);
    makeSync()->updateSnapshot();
    // Removes only the record; the snapshot file stays, which is the case for adoption.
    std::filesystem::remove(folder / "data" / "SystemWallpaper" / "state.json");

    // The store shows a still on A, and the user changed B meanwhile.
    writeStore(store::dict({{"Displays", store::dict({{"A", store::picture(ourStill("A-0123abcd.jpg"))},
                                                      {"B", store::picture("file:///p/b2.jpg")}})}}));
    auto sync = makeSync();
    // One call does both steps: it adopts the file's digest, and the refresh can then accept the
    // snapshot and merge B's new picture.
    sync->updateSnapshot();
    EXPECT_TRUE(logs.contains("Adopted the snapshot of the system wallpaper store that state.json had lost"));
    EXPECT_TRUE(logs.contains("Brought the snapshot of the system wallpaper store up to date"));
    EXPECT_EQ(sync->originalFromSnapshot(displayA).original->url, "/p/a.jpg") << "the still is never taken back";
    EXPECT_EQ(sync->originalFromSnapshot(testing::syncDisplay("B", 2)).original->url, "/p/b2.jpg");

    // Once the store shows none of the sync's stills, a new snapshot replaces the old.
    const auto after = store::dict({{"Displays", store::dict({{"A", store::picture("file:///p/new.jpg")}})}});
    writeStore(after);
    sync->updateSnapshot();
    // The new snapshot is a full copy and not a merge, so B, missing from the store now, is gone
    // from it too.
    EXPECT_EQ(snapshotBytes(*sync), after.binary());
}

TEST_F(SnapshotFixture, FindsEachDisplaysOriginal) {
    folder.write("DefaultDesktop.heic", "x");
    // The store already refers to a still, but no snapshot file exists yet, so it is copied as it
    // is. C's still therefore gets into the snapshot and has to be skipped on lookup.
    writeStore(store::dict({
        {"Displays", store::dict({{"A", store::individual(store::providerChoice("default"))},
                                  {"B", store::individual(store::providerChoice("com.example.dynamic"))},
                                  {"C", store::picture(ourStill("C-0123abcd.jpg"))}})},
        {"SystemDefault", store::picture("file:///p/system.jpg")},
    }));
    auto sync = makeSync();
    sync->updateSnapshot();

    const auto fromDefault = sync->originalFromSnapshot(displayA);
    EXPECT_EQ(fromDefault.original->url, folder / "DefaultDesktop.heic");
    EXPECT_EQ(fromDefault.originalProvider, "default");
    const auto provider = sync->originalFromSnapshot(testing::syncDisplay("B", 2));
    EXPECT_FALSE(provider.original);
    EXPECT_EQ(provider.originalProvider, "com.example.dynamic");
    EXPECT_EQ(sync->originalFromSnapshot(testing::syncDisplay("C", 3)).original->url, "/p/system.jpg")
        << "a node showing a still gives way to the system default";
    // D has no node at all, which leads to the system default just as C's still does.
    EXPECT_EQ(sync->originalFromSnapshot(testing::syncDisplay("D", 4)).original->url, "/p/system.jpg");

    // Both halves must go, the file and its record.
    sync->deleteSnapshot();
    EXPECT_FALSE(std::filesystem::exists(sync->snapshotFile()));
    EXPECT_FALSE(sync->state().snapshot);
}

}  // namespace
}  // namespace vorlith
