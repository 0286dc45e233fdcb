/*
 * Drives a LockScreenPublisher through playback updates and checks the manifest, the stills and
 * the notifications it leaves in a temporary shared folder. Time, background work and frames
 * advance only when a test moves them: the manual loop holds the timers, the manual workers hold
 * the still writes, and each frame request waits in a list until it is answered. A typical test
 * calls update, reads the manifest back from disk, advances the loop by the capture delay, answers
 * the request and reads the manifest again. The notification count stands for the number of
 * successful manifest writes, so an unchanged count means nothing was written.
 */
#include "app/systemwallpaper/LockScreenPublisher.h"

#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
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
using testing::syncDisplay;
using testing::syncPlayback;

// A publisher over a manual loop and manual workers; frame requests wait for the test.
class PublisherFixture : public ::testing::Test {
protected:
    // One captureFrame call that has not been answered. Holding the callback lets a test put other
    // updates between the request and its frame.
    struct FrameRequest {
        std::string key;
        std::function<void(std::optional<DisplayFrame>)> done;
    };

    // The publisher keeps references to the loop and the workers, and its callbacks capture the
    // fixture, so it must not outlive the fixture. Tests hold it in a local variable, which is
    // destroyed before the fixture's members.
    std::unique_ptr<LockScreenPublisher> makePublisher(bool supported = true) {
        return std::make_unique<LockScreenPublisher>(LockScreenPublisher::Setup{
            .paths = AppPaths(folder / "data"),
            .isSupported = supported,
            .captureDelay = 1s,
            .captureRetryDelays = {30s, 90s},
            .notify = [this] { ++notifications; },
            .captureFrame =
                [this](const std::string& key, std::function<void(std::optional<DisplayFrame>)> done) {
                    requests.push_back({key, std::move(done)});
                },
            .scheduler = loop,
            .workers = workers,
        });
    }

    // Answers the oldest waiting request of a display, then runs the loop and the workers until
    // the still is written and published. Without a frame the callback gets nullopt, which is how
    // a failed capture is played. A missing request ends only this helper with a fatal failure;
    // the calling test goes on.
    void answer(const std::string& key, bool withFrame = true) {
        auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.key == key; });
        ASSERT_NE(found, requests.end()) << "no frame request for " << key;
        // The request leaves the list before its callback runs, because a callback that asks for
        // another frame would append to the list and invalidate the iterator.
        auto request = std::move(*found);
        requests.erase(found);
        request.done(withFrame ? std::optional(DisplayFrame{testing::syncFrame(16, 9, 200), false}) : std::nullopt);
        settle();
    }
    void settle() { testing::settle(loop, workers); }
    std::filesystem::path shared() const { return folder / "data" / "WallpaperExtension"; }
    // Reads the file afresh on each call, so a test sees what the extension would read and not the
    // publisher's copy in memory.
    LockScreenManifest onDisk() const { return LockScreenManifest::read(shared() / "manifest.json"); }
    std::vector<std::string> filesInShared() const { return testing::sortedNames(shared()); }

    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::vector<FrameRequest> requests;
    int notifications = 0;
    // Lock-screen mode is on by default here; the test for turning it off clears the flag in a
    // copy.
    AppSettings settings = [] {
        AppSettings on;
        on.lockScreenLive = true;
        return on;
    }();
    DisplayInfo displayA = syncDisplay("A", 1);
    // Unlike A, this display has its own size and scale, so the first test can tell pixels from
    // points: 8 by 6 at scale 2 gives a signature of 16 by 12.
    DisplayInfo displayB = syncDisplay("B", 2, 8, 6, 2);
};

// Follows two displays from their first update to their stills. The generation of each entry goes
// from 1, for the entry without a still, to 2 once the still is named.
TEST_F(PublisherFixture, PublishesEntriesAtOnceAndEachStillASecondLater) {
    auto publisher = makePublisher();
    const std::vector playbacks{syncPlayback(displayA, 1), syncPlayback(displayB, 2)};
    publisher->update(playbacks, settings, std::string("A"));

    auto manifest = onDisk();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(manifest.primaryDisplay, "A");
    ASSERT_EQ(manifest.displays.size(), 2U);
    EXPECT_EQ(manifest.displays["A"].generation, 1);
    EXPECT_EQ(manifest.displays["A"].media, "/items/1/v.mp4");
    EXPECT_EQ(manifest.displays["A"].kind, "video");
    EXPECT_FALSE(manifest.displays["A"].still);
    EXPECT_EQ(publisher->signatures().at("B").pixelSize, (LockScreenPublisher::Signature::PixelSize{16, 12}));

    // The capture delay is 1 s, so 999 ms must ask for nothing and the next millisecond must ask
    // for both displays.
    loop.advance(999ms);
    EXPECT_TRUE(requests.empty());
    loop.advance(1ms);
    ASSERT_EQ(requests.size(), 2U);
    answer("A");
    answer("B");

    manifest = onDisk();
    // One write for the update with both entries, then one for each of the two stills: 1 + 1 + 1 =
    // 3.
    EXPECT_EQ(notifications, 3) << "one write and one notification per still";
    for (const auto& key : {"A", "B"}) {
        const auto& entry = manifest.displays[key];
        EXPECT_EQ(entry.generation, 2);
        ASSERT_TRUE(entry.still);
        EXPECT_TRUE(std::filesystem::exists(*entry.still));
        EXPECT_EQ(std::filesystem::path(*entry.still).parent_path(), shared());
        EXPECT_TRUE(LockScreenPublisher::isStillName(std::filesystem::path(*entry.still).filename().string()));
    }
    EXPECT_EQ(publisher->manifest(), manifest);

    // The same playbacks again, a volume and a pause change: nothing written or posted.
    auto quieter = playbacks;
    quieter[0].volume = 0.25F;
    quieter[1].paused = true;
    publisher->update(quieter, settings, std::string("A"));
    // Longer than the capture delay and both retry delays together (1 + 30 + 90 = 121 s), so a
    // capture started by mistake would have shown up as a request.
    loop.advance(200s);
    EXPECT_EQ(notifications, 3);
    EXPECT_TRUE(requests.empty());
}

// An entry and its still change independently: for a web item the scale mode belongs in the
// manifest but does not call for another capture.
TEST_F(PublisherFixture, WebScaleModeChangesTheEntryButNeedsNoNewStill) {
    auto publisher = makePublisher();
    auto web = syncPlayback(displayA, 1);
    web.item = testing::syncItem(1, WallpaperKind::web);
    web.entryURL = LibraryStore::EntryURL(std::string("https://example.org/"));
    publisher->update({web}, settings, std::nullopt);
    loop.advance(1s);
    answer("A");
    EXPECT_FALSE(onDisk().displays["A"].media) << "only videos play themselves";

    web.scaleMode = ScaleMode::fit;
    publisher->update({web}, settings, std::nullopt);
    loop.advance(200s);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(onDisk().displays["A"].scaleMode, LockScreenManifest::ScaleMode::fit);
    // Generation 1 is the first entry, 2 adds the still and 3 carries the new scale mode.
    EXPECT_EQ(onDisk().displays["A"].generation, 3);
    EXPECT_TRUE(onDisk().displays["A"].still);
}

// An item that goes away takes the entry's item, kind, media and still with it, while the entry
// itself stays.
TEST_F(PublisherFixture, APlaybackWithoutItemLosesItsStillAfterTheManifestIsWritten) {
    auto publisher = makePublisher();
    auto playback = syncPlayback(displayA, 1);
    publisher->update({playback}, settings, std::nullopt);
    loop.advance(1s);
    answer("A");
    const std::string still = *onDisk().displays["A"].still;

    playback.item.reset();
    playback.entryURL.reset();
    publisher->update({playback}, settings, std::nullopt);
    // Neither the loop nor the workers run between the update and these checks, so the manifest
    // write and the deletion of the still both have to happen inside update.
    const auto entry = onDisk().displays["A"];
    EXPECT_FALSE(entry.itemID);
    EXPECT_FALSE(entry.kind);
    EXPECT_FALSE(entry.media);
    EXPECT_FALSE(entry.still);
    EXPECT_FALSE(std::filesystem::exists(still));
    EXPECT_FALSE(publisher->signatures().contains("A"));
    loop.advance(200s);
    EXPECT_TRUE(requests.empty());
}

// The second item never gets a frame. Its attempts come 1 s, 31 s and 121 s after the update, and
// then the publisher gives up.
TEST_F(PublisherFixture, RetriesAfterThirtyAndNinetySecondsThenKeepsThePreviousStill) {
    auto publisher = makePublisher();
    auto playback = syncPlayback(displayA, 1);
    publisher->update({playback}, settings, std::nullopt);
    loop.advance(1s);
    answer("A");
    const auto before = onDisk().displays["A"];

    playback.item = testing::syncItem(2);
    publisher->update({playback}, settings, std::nullopt);
    loop.advance(1s);
    answer("A", false);
    EXPECT_TRUE(logs.contains("No frame of display A for the lock screen yet; retrying in 30 s"));
    // Stops one second short of the 30 s retry, then crosses it, to pin the delay exactly.
    loop.advance(29s);
    EXPECT_TRUE(requests.empty());
    loop.advance(1s);
    answer("A", false);
    EXPECT_TRUE(logs.contains("retrying in 90 s"));
    loop.advance(90s);
    answer("A", false);
    // The whole list of errors is compared, so the two retry messages must be logged at a lower
    // level and only giving up counts as an error.
    EXPECT_EQ(logs.messages(platform::LogLevel::error),
              std::vector<std::string>{"No frame of display A for the lock screen; it keeps its previous still"});
    // The entry still names the picture of the first item: a failed capture neither clears the
    // still nor deletes its file.
    EXPECT_EQ(onDisk().displays["A"].still, before.still);
    EXPECT_TRUE(std::filesystem::exists(*before.still));
    loop.advance(600s);
    EXPECT_TRUE(requests.empty());
}

// Covers the gap between queueing a still's write and publishing it. A second update in that gap
// makes the first capture stale, so its file must not reach the manifest or stay in the folder.
TEST_F(PublisherFixture, AStillOvertakenWhileItIsWrittenIsDeletedNotPublished) {
    auto publisher = makePublisher();
    auto playback = syncPlayback(displayA, 1);
    publisher->update({playback}, settings, std::nullopt);
    loop.advance(1s);
    ASSERT_EQ(requests.size(), 1U);
    // The callback is called directly because answer would also run the workers and finish the
    // write before the second update could overtake it.
    requests.front().done(DisplayFrame{testing::syncFrame(16, 9, 200), true});
    requests.clear();
    loop.runUntilIdle();
    ASSERT_EQ(workers.queued(), 1U) << "the writer waits";

    playback.item = testing::syncItem(2);
    publisher->update({playback}, settings, std::nullopt);
    settle();
    EXPECT_FALSE(onDisk().displays["A"].still);
    // The overtaken write has run by now, and only the manifest is left.
    EXPECT_EQ(filesInShared(), (std::vector<std::string>{"manifest.json"}));
    loop.advance(1s);
    answer("A");
    EXPECT_TRUE(onDisk().displays["A"].still) << "the newer capture publishes";
}

// Turning off is one manifest write that clears the enabled flag; repeating it writes nothing, so
// the count goes from 2 to 3 and stays there.
TEST_F(PublisherFixture, TurningOffWritesOnceAndTurningOnCapturesAnew) {
    auto publisher = makePublisher();
    const std::vector playbacks{syncPlayback(displayA, 1)};
    publisher->update(playbacks, settings, std::nullopt);
    loop.advance(1s);
    answer("A");
    ASSERT_EQ(notifications, 2);

    AppSettings off = settings;
    off.lockScreenLive = false;
    publisher->update(playbacks, off, std::nullopt);
    EXPECT_FALSE(onDisk().enabled);
    EXPECT_TRUE(onDisk().displays["A"].still) << "entries and stills stay";
    publisher->update(playbacks, off, std::nullopt);
    EXPECT_EQ(notifications, 3);

    publisher->update(playbacks, settings, std::nullopt);
    EXPECT_TRUE(onDisk().enabled);
    loop.advance(1s);
    // The playbacks are the same as before turning off, yet a new frame is requested: an existing
    // still does not count as current after the mode was off.
    EXPECT_EQ(requests.size(), 1U);
}

// With no manifest on disk, being off leaves nothing to record, so update must not create one. The
// 10 s pass the capture delay and show that no capture was scheduled either.
TEST_F(PublisherFixture, AnUnsupportedSystemIsOffAndWritesNothingWithoutAManifest) {
    auto publisher = makePublisher(false);
    publisher->update({syncPlayback(displayA, 1)}, settings, std::nullopt);
    loop.advance(10s);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(std::filesystem::exists(shared() / "manifest.json"));
}

// An update without displays or a primary display keeps what was known before, so the content is
// unchanged and no second write happens.
TEST_F(PublisherFixture, KeepsThePrimaryDisplayWithoutDisplaysAndRewritesADeletedManifest) {
    auto publisher = makePublisher();
    publisher->update({syncPlayback(displayA, 1)}, settings, std::string("A"));
    publisher->update({}, settings, std::nullopt);
    EXPECT_EQ(onDisk().primaryDisplay, "A");
    EXPECT_EQ(onDisk().displays.size(), 1U) << "a disconnected display keeps its entry";
    EXPECT_EQ(notifications, 1);

    // The same update writes again once the file is gone: unchanged content alone is not enough to
    // skip a write.
    std::filesystem::remove(shared() / "manifest.json");
    publisher->update({}, settings, std::nullopt);
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(std::filesystem::exists(shared() / "manifest.json"));
}

// A failed write must leave the publisher's manifest as it was. If it kept the new one, the
// identical second update would look unchanged and never be written.
TEST_F(PublisherFixture, AFailedManifestWriteChangesNothingAndIsTriedAgain) {
    auto publisher = makePublisher();
    std::filesystem::create_directories(shared() / "manifest.json");  // a folder where the file goes
    publisher->update({syncPlayback(displayA, 1)}, settings, std::nullopt);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(publisher->manifest().displays.empty());
    ASSERT_EQ(logs.messages(platform::LogLevel::error).size(), 1U);
    EXPECT_TRUE(logs.messages(platform::LogLevel::error)[0].starts_with("Could not write " +
                                                                        (shared() / "manifest.json").string()));

    std::filesystem::remove(shared() / "manifest.json");
    publisher->update({syncPlayback(displayA, 1)}, settings, std::nullopt);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(onDisk().displays.size(), 1U);
}

TEST(LockScreenPublisherStillNames, OnlyKeyHyphenEightUpperHexDigitsAndJpg) {
    // The key may contain hyphens itself, so the last one separates it from the digits: in
    // display-2-89ABCDEF.jpg the key is display-2. An empty key, a path or a space in the key,
    // seven digits, lower-case digits and a different extension are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"A-0123ABCD.jpg", true},
        {"37A1B2C3-0000-4000-8000-00000000000F-DEADBEEF.jpg", true},
        {"display-2-89ABCDEF.jpg", true},
        {"A-0123abcd.jpg", false},  // the sync's lower-case names are not ours
        {"-0123ABCD.jpg", false},
        {"A0123ABCD.jpg", false},
        {"A-0123ABC.jpg", false},
        {"A-0123ABCD.jpg.tmp", false},
        {"A-0123ABCD.JPG", false},
        {"../A-0123ABCD.jpg", false},
        {"A B-0123ABCD.jpg", false},
        {"manifest.json", false},
        {"state.json", false},
        {"notes.jpg", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(LockScreenPublisher::isStillName(name), expected) << name;
}

// Checks both ways a file can be deleted, the clean-up and an update that drops a still. Each must
// be limited by the name of the file and not by what the manifest claims.
TEST_F(PublisherFixture, CleanUpDeletesOnlyUnnamedStillsWhateverTheManifestNames) {
    const std::string stamp = std::string(LockScreenManifest::changedNotification);
    folder.write("data/WallpaperExtension/A-11111111.jpg", "used");
    folder.write("data/WallpaperExtension/B-22222222.jpg", "unused");
    folder.write("data/WallpaperExtension/state.json", "{}");
    folder.write("data/WallpaperExtension/" + stamp, "1");
    folder.write("data/WallpaperExtension/A-33333333.jpg.tmp", "being written");
    folder.write("data/WallpaperExtension/notes.jpg", "not a still");
    folder.write("data/library.json", "[]");
    std::filesystem::create_directories(shared() / "C-44444444.jpg");  // a folder under a still's name
    // X and Y name files that are not stills, one of them outside the shared folder. The manifest
    // is on disk before the publisher is made, so A-11111111.jpg counts as in use.
    LockScreenManifest manifest;
    manifest.displays["A"].still = (shared() / "A-11111111.jpg").string();
    manifest.displays["X"].still = (shared() / ".." / "library.json").string();
    manifest.displays["Y"].still = (shared() / stamp).string();
    manifest.write(shared() / "manifest.json");

    auto publisher = makePublisher();
    publisher->deleteUnusedStills();
    // Eight names were in the folder and only B-22222222.jpg goes: it has a still's name, is a
    // regular file and is named by no entry.
    std::vector<std::string> kept{
        "A-11111111.jpg", "A-33333333.jpg.tmp", "C-44444444.jpg", "manifest.json", "notes.jpg", stamp, "state.json"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(filesInShared(), kept);

    // A manifest that stops naming files: only the still goes, never what else it named.
    auto noItem = syncPlayback(displayA, 1);
    noItem.item.reset();
    // All three entries lose their stills in one update, so the publisher stops naming three files
    // but may delete just one.
    DisplayPlayback x = noItem, y = noItem;
    x.display.id = "X";
    y.display.id = "Y";
    publisher->update({noItem, x, y}, settings, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(shared() / "A-11111111.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "library.json"));
    EXPECT_TRUE(std::filesystem::exists(shared() / stamp));
}

}  // namespace
}  // namespace vorlith
