/*
 * Drives renaming, deleting and revealing of library items through an AppModel built by a harness,
 * and compares the model's memory with the files read back from disk. What the model is to load at
 * its start has to be written or set before make(). Background work waits for the test: still
 * writes run in workers.runAll(), posted tasks in loop.runUntilIdle(), and timers in
 * loop.advance(). The delete tests cover the plain path, refused file writes, a folder that cannot
 * be removed, and a delete that has to wait for a still being written.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"
#include "platform/system/FakeFileRevealer.h"
#include "testing/CaptureLogSink.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

namespace vorlith {

namespace {

using testing::AppModelHarness;
using testing::makePlaylist;
using testing::writePlaylists;
using testing::savedPlaylists;
using testing::savedLibrary;
using testing::readText;
using testing::writeText;
using testing::makeDisplay;

// A scene renderer hands the model a still of the item: its write starts in the background.
void startStillWrite(AppModelHarness& harness, const Uuid& id) {
    auto image = *platform::RgbaImage::create(16, 9);
    harness.manager().onLiveSceneStill(id, std::make_shared<const platform::RgbaImage>(std::move(image)), Size{16, 9});
}
// The still writes run and report back.
void endStillWrites(AppModelHarness& harness) {
    // Workers go first: a finished write reports through the loop, so a loop run before them would
    // find no result to deliver.
    harness.workers.runAll();
    harness.loop.runUntilIdle();
}
// The item has a still kept, whose write has ended.
void keepStill(AppModelHarness& harness, const Uuid& id) {
    startStillWrite(harness, id);
    endStillWrites(harness);
}

// A live scene whose project declares one property, "speed".
WallpaperItem addLiveScene(AppModelHarness& harness, const std::string& name) {
    auto item = harness.addItem(name, WallpaperKind::image, true);
    const auto folder = harness.paths.itemDirectory(item.id) / "scene";
    // These eight characters are the whole package. The cache test below asserts that they are
    // enough for the model to find a live scene.
    writeText(folder / "scene.pkg", "PKGV0001");
    writeText(folder / "project.json",
              R"({"general": {"properties": {"speed": {"type": "slider", "min": 0, "max": 10, "value": 1}}}})");
    return item;
}

// Gives the model something to keep of the item that lives in memory only: an edit not
// yet saved, a kept still and the scan's differences. Holds come from ⌥ at the start.
void keepInMemory(AppModelHarness& harness, AppModel& model, const WallpaperItem& item) {
    // The value 2 differs from the 1 that addLiveScene's project declares, so a 2 found on disk
    // later comes from this edit and not from the default.
    model.setWEProperty(item, "speed", WEValue::number(2));
    keepStill(harness, item.id);
    // The map is copied, extended and set back whole, so a second call for another item keeps the
    // first item's entry.
    auto differences = model.sceneDifferences.get();
    differences[item.id] = {};
    model.sceneDifferences.set(differences);
}

// Loads a new store from disk, so an edit that the model still holds unsaved does not show up
// here.
std::map<std::string, WEValue> savedProperties(const AppModelHarness& harness, const Uuid& id) {
    WEPropertiesStore store(harness.paths);
    store.load();
    return store.values(id);
}

// Any later write of `file` now fails: a folder stands where the file is replaced.
void blockWrites(const std::filesystem::path& file) {
    // The file has to go first, as a folder cannot be created where a regular file stands. A file
    // that does not exist yet is no problem: remove then just returns false.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
}

// Searches the list the model shows. The library store is a separate copy, which tests check
// through model.library().
bool hasItem(const AppModel& model, const Uuid& id) {
    return std::any_of(model.items->begin(), model.items->end(), [&](const auto& item) { return item.id == id; });
}

// Looks at both the playing order and the time slots, since a delete has to take the item out of
// either.
bool refersTo(const Playlist& list, const Uuid& id) {
    return std::count(list.itemIDs.begin(), list.itemIDs.end(), id) > 0 ||
           std::any_of(list.timeSlots.begin(), list.timeSlots.end(),
                       [&](const TimeSlot& slot) { return slot.itemID == id; });
}

// Leaves the record of a run that ended in the middle of its trials. Call it before make(): the
// model reads the ids in `trying` at its start, and the tests then find them under `suspected`.
void writeRecord(const AppModelHarness& harness, const std::vector<Uuid>& trying) {
    LiveSceneTrials record;
    record.build = "7";  // the harness's build
    record.trying = {trying.begin(), trying.end()};
    auto bytes = record.encode();
    writeText(harness.paths.root / "live-scenes.json", std::string(bytes.begin(), bytes.end()));
}

LiveSceneTrials savedRecord(const AppModelHarness& harness) {
    const auto text = readText(harness.paths.root / "live-scenes.json");
    // The span only points into `text`, which therefore has to stay alive until decode returns.
    return LiveSceneTrials::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A folder that not even root may delete, made so for the life of the guard; none when
// the file system or the process's capabilities do not allow it.
class ImmutableFolder {
public:
    // Creates the folder before flagging it, since setImmutable opens it and fails if it is not
    // there. A refused flag is no error here: the folder stays an ordinary one and locked()
    // returns false, so the test can skip.
    explicit ImmutableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        locked_ = setImmutable(true);
    }
    // Takes the flag off again, or whatever deletes the surrounding folder later would fail too.
    // Declare the guard after the harness, so that it is destroyed first, while the harness still
    // exists.
    ~ImmutableFolder() {
        if (locked_) setImmutable(false);
    }
    // Not copyable: the first copy to be destroyed would unlock the folder while the other still
    // reports it as locked.
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool locked() const { return locked_; }

private:
    // Returns true when both the read and the write of the flags succeeded. An open that fails
    // returns false before there is a descriptor to close; after that, each path reaches the
    // close.
    bool setImmutable(bool on) {
        const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return false;
        int flags = 0;
        // The flags are read first because the set call replaces them all, and the folder may
        // carry others of its file system.
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // Changes one bit and keeps the rest. With FS_IMMUTABLE_FL being 0x10, flags of
            // 0x80000 become 0x80010 when locking and 0x80000 again when unlocking.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }

    std::filesystem::path folder_;
    bool locked_ = false;
};

// ── Renaming ──

// The editor renames; the model shows the renamed item.
TEST(AppModelItems, RenameStoresTheNameTrimmedOfSpacesAndLineBreaks) {
    AppModelHarness harness;
    auto item = harness.addItem("old");
    auto& model = harness.make();

    // Besides ASCII spaces, tabs and line breaks, the ends hold an ideographic space (U+3000) and
    // a no-break space (U+00A0), which a trim limited to ASCII would leave in place.
    model.rename(item, " \n\u3000新名字 \u00A0\t\r\n");
    // The name is checked in three places: the library in memory, the library file, and the list
    // the model shows.
    EXPECT_EQ(model.library().item(item.id)->name, "新名字");
    EXPECT_EQ(savedLibrary(harness.paths).at(0).name, "新名字");
    EXPECT_EQ(model.items->at(0).name, "新名字");
    // Inner spaces are part of the name.
    model.rename(item, "a  b");
    EXPECT_EQ(model.items->at(0).name, "a  b");
}

// ── Deleting ──

struct DeleteScene {
    AppModelHarness harness;
    WallpaperItem item;
    WallpaperItem other;
    Playlist first;
    Playlist second;
    Playlist slots;
    Playlist unrelated;

    // `item` is the second entry of two playlists, in one time slot of a third, and shown
    // directly on display "B"; display "A" plays the first playlist.
    DeleteScene() {
        // The language is set for the whole process, and the tests compare alert titles in
        // Chinese, so it is fixed before the model can present one.
        Localization::setLanguage(Language::chinese);
        other = harness.addItem("other");
        item = harness.addItem("doomed");
        first = makePlaylist("first", {other.id, item.id});
        // The random third id belongs to no library item. It must survive the delete, which takes
        // this list from three entries to two.
        second = makePlaylist("second", {other.id, item.id, Uuid::random()});
        slots = makePlaylist("slots", {other.id});
        // Slot 2 names the doomed item and slot 1 the other one, so a delete that emptied every
        // slot of the list would be noticed.
        slots.timeSlots[2].itemID = item.id;
        slots.timeSlots[1].itemID = other.id;
        unrelated = makePlaylist("unrelated", {other.id});
        writePlaylists(harness.paths, {first, unrelated, second, slots});
        AppSettings settings;
        DisplayConfig a = DisplayConfig::defaults(true);
        a.playlistID = first.id;
        DisplayConfig b = DisplayConfig::defaults(false);
        // Display "B" has a playlist and a volume beside its direct wallpaper, so the tests can
        // tell clearing that one field from resetting the whole display.
        b.wallpaperID = item.id;
        b.playlistID = second.id;
        b.volume = 0.25;
        settings.displays = {{"A", a}, {"B", b}};
        harness.writeSettings(settings);
        harness.connected = {makeDisplay("A", 1, true), makeDisplay("B", 2, false, 1920)};
    }
    AppModel& make() {
        auto& model = harness.make();
        // The connected displays are taken in here, so whatever this refresh applies is done
        // before a test starts counting recomputes.
        model.refreshDisplays(false);
        return model;
    }
};

TEST(AppModelItems, DeleteTakesTheItemOutOfPlaylistsSlotsAndDisplaysAndDeletesItsFolder) {
    DeleteScene scene;
    auto& model = scene.make();
    // Counted after the model is set up, so that the difference at the end belongs to the delete
    // alone.
    const auto applies = scene.harness.manager().applied.size();

    model.deleteItem(scene.item);
    scene.harness.loop.runUntilIdle();

    EXPECT_FALSE(hasItem(model, scene.item.id));
    EXPECT_FALSE(model.library().item(scene.item.id));
    EXPECT_FALSE(std::filesystem::exists(scene.harness.paths.itemDirectory(scene.item.id)));
    EXPECT_TRUE(std::filesystem::exists(scene.harness.paths.itemDirectory(scene.other.id)));
    for (const auto& list : savedPlaylists(scene.harness.paths))
        EXPECT_FALSE(refersTo(list, scene.item.id)) << list.name;
    // Memory and file have to agree: a change made in just one of them would come back or vanish
    // at the next start.
    EXPECT_EQ(model.playlists.get(), savedPlaylists(scene.harness.paths));
    EXPECT_EQ(model.playlist(scene.second.id)->itemIDs.size(), 2U);  // the others keep their places
    EXPECT_EQ(model.playlist(scene.slots.id)->timeSlots[1].itemID, scene.other.id);

    const auto saved = scene.harness.savedSettings().displays;
    EXPECT_EQ(saved.at("B").wallpaperID, std::nullopt);
    EXPECT_EQ(saved.at("B").playlistID, scene.second.id);
    EXPECT_EQ(saved.at("B").volume, 0.25);
    EXPECT_EQ(saved.at("A").playlistID, scene.first.id);
    EXPECT_EQ(model.settings->displays, saved);

    // One recompute, and it no longer shows the item anywhere.
    ASSERT_EQ(scene.harness.manager().applied.size(), applies + 1);
    // A display may have nothing to play, so an empty item passes as well.
    for (const auto& playback : scene.harness.manager().applied.back()) {
        EXPECT_TRUE(!playback.item || playback.item->id != scene.item.id) << playback.display.id;
    }
    EXPECT_TRUE(model.alerts().empty());
}

TEST(AppModelItems, DeletingAnItemNoDisplayShowsRecomputesOnceAndLeavesTheSettingsFileAlone) {
    AppModelHarness harness;
    auto item = harness.addItem("video");
    AppSettings settings;
    settings.displays = {{"A", DisplayConfig::defaults(true)}};
    harness.writeSettings(settings);
    auto& model = harness.make();
    // Any save would rewrite this without the extra key.
    auto text = readText(harness.paths.settingsFile());
    // Put in right after the opening brace, with a trailing comma because other members follow.
    // The model has already loaded its settings and knows nothing of the key.
    text.insert(text.find('{') + 1, "\n  \"zzMarker\" : true,");
    writeText(harness.paths.settingsFile(), text);
    const auto applies = harness.manager().applied.size();

    model.deleteItem(item);
    // The recompute is due even though no display showed the item, and the unchanged text below
    // shows that it came without a save.
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);
    EXPECT_EQ(readText(harness.paths.settingsFile()), text);
    EXPECT_FALSE(hasItem(model, item.id));
}

TEST(AppModelItems, WhenTheLibraryRefusesTheItemGoesBackIntoItsPlaylists) {
    DeleteScene scene;
    auto& model = scene.make();
    // Blocked after the model has loaded the library, so the start succeeds and the delete is the
    // first write to fail.
    blockWrites(scene.harness.paths.libraryFile());

    model.deleteItem(scene.item);
    scene.harness.loop.runUntilIdle();

    EXPECT_TRUE(hasItem(model, scene.item.id));
    EXPECT_TRUE(std::filesystem::exists(scene.harness.paths.itemDirectory(scene.item.id)));
    // Whole lists are compared, so the item has to return to its old place: second in both
    // playlists and in slot 2 of the third.
    EXPECT_EQ(model.playlist(scene.first.id)->itemIDs, scene.first.itemIDs);
    EXPECT_EQ(model.playlist(scene.second.id)->itemIDs, scene.second.itemIDs);
    EXPECT_EQ(model.playlist(scene.slots.id)->timeSlots, scene.slots.timeSlots);
    // The playlists were written once without the item, so the restored ones have to reach the
    // file too.
    EXPECT_EQ(savedPlaylists(scene.harness.paths), model.playlists.get());
    // The display that showed it directly stays cleared.
    EXPECT_EQ(model.settings->displays.at("B").wallpaperID, std::nullopt);
    ASSERT_EQ(model.alerts().size(), 1U);
    EXPECT_EQ(model.alerts()[0].title, "无法删除壁纸");
    EXPECT_FALSE(model.alerts()[0].message.empty());
}

TEST(AppModelItems, AFailedPlaylistWriteIsLoggedAndTheDeleteGoesOn) {
    DeleteScene scene;
    auto& model = scene.make();
    testing::CaptureLogSink logs;
    // The library file stays writable, so taking the item out of the library can still succeed.
    blockWrites(scene.harness.paths.root / "playlists.json");

    model.deleteItem(scene.item);
    scene.harness.loop.runUntilIdle();
    EXPECT_TRUE(logs.contains("Could not remove a wallpaper from playlists: "));
    EXPECT_FALSE(hasItem(model, scene.item.id));
    // Memory holds the change the file could not take.
    for (const auto& list : model.playlists.get()) EXPECT_FALSE(refersTo(list, scene.item.id));
    EXPECT_TRUE(model.alerts().empty());
}

TEST(AppModelItems, AFolderThatCannotBeDeletedAlertsButTheItemIsGoneAndForgotten) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto item = harness.addItem("scene", WallpaperKind::image, true);
    writeRecord(harness, {item.id});  // the last run died while it was on trial
    // The locked folder lies inside the item's own folder, so deleting that folder fails part of
    // the way. The guard comes after the harness and so unlocks before the harness is destroyed.
    ImmutableFolder locked(harness.paths.itemDirectory(item.id) / "locked");
    if (!locked.locked()) GTEST_SKIP() << "folders cannot be made immutable here";
    // Set before startLiveSceneGuard(), which is where the pressed key leads to the scene being
    // held.
    harness.modifierFlags = AppModel::kOptionKeyMask;
    auto& model = harness.make();
    model.startLiveSceneGuard();
    // These two show that there is something to forget; without them the checks after the delete
    // could pass on a model that never knew the item.
    ASSERT_TRUE(model.trials().suspected.contains(item.id));
    ASSERT_TRUE(model.heldLiveScenes->contains(item.id));
    keepInMemory(harness, model, item);

    model.deleteItem(item);
    harness.loop.runUntilIdle();

    EXPECT_FALSE(hasItem(model, item.id));
    // The entry has left the library file although part of the folder is still on disk.
    EXPECT_TRUE(savedLibrary(harness.paths).empty());
    EXPECT_FALSE(model.trials().suspected.contains(item.id));
    EXPECT_FALSE(savedRecord(harness).suspected.contains(item.id));
    EXPECT_FALSE(model.heldLiveScenes->contains(item.id));
    EXPECT_FALSE(model.liveStillPixels().contains(item.id));
    EXPECT_FALSE(model.sceneDifferences->contains(item.id));
    harness.loop.advance(std::chrono::seconds(1));  // the unsaved edit went with the item
    EXPECT_TRUE(savedProperties(harness, item.id).empty());
    ASSERT_EQ(model.alerts().size(), 1U);
    // The title is the same as when the library refuses the delete, but there the item stays and
    // here it is gone.
    EXPECT_EQ(model.alerts()[0].title, "无法删除壁纸");
}

TEST(AppModelItems, DeletingASuspectedSceneRewritesTheRecordAndAnUnsuspectedOneDoesNot) {
    AppModelHarness harness;
    auto suspect = harness.addItem("suspect", WallpaperKind::image, true);
    auto other = harness.addItem("other", WallpaperKind::image, true);
    auto plain = harness.addItem("plain");
    writeRecord(harness, {suspect.id, other.id});
    auto& model = harness.make();
    // Read after the model is made, so that anything it writes to the record while starting is
    // already part of the baseline.
    const auto before = readText(harness.paths.root / "live-scenes.json");

    model.deleteItem(plain);
    // The plain item is not in the record, so the file has to stay the same to the last byte.
    EXPECT_EQ(readText(harness.paths.root / "live-scenes.json"), before);

    model.deleteItem(suspect);
    // Read without running the loop in between, so the record has to be saved within deleteItem
    // itself.
    const auto record = savedRecord(harness);
    EXPECT_EQ(record.suspected, std::set<Uuid>{other.id});
    EXPECT_EQ(model.trials().suspected, std::set<Uuid>{other.id});
}

TEST(AppModelItems, DeleteClearsThePerItemCachesOfThatItemOnly) {
    AppModelHarness harness;
    harness.installAssets();
    auto item = addLiveScene(harness, "scene");
    auto kept = addLiveScene(harness, "kept");
    harness.modifierFlags = AppModel::kOptionKeyMask;
    auto& model = harness.make();
    // Both scenes get the same treatment, so that whatever is missing afterwards for `item` but
    // present for `kept` is the work of the delete.
    for (const auto& each : {item, kept}) {
        // Found while it plays live: the live scene, its package and its project.
        ASSERT_TRUE(model.liveScene(each).has_value());
        // No reason for a still means that the scene counts as playing live. The call also belongs
        // to the setup, as it makes the model look the package up.
        ASSERT_EQ(model.stillReason(each), std::nullopt);
        ASSERT_TRUE(model.weProject(each).has_value());
        keepInMemory(harness, model, each);
    }
    model.startLiveSceneGuard();
    ASSERT_TRUE(model.heldLiveScenes->contains(item.id));

    model.deleteItem(item);
    EXPECT_FALSE(model.heldLiveScenes->contains(item.id));
    EXPECT_FALSE(model.liveStillPixels().contains(item.id));
    EXPECT_FALSE(model.sceneDifferences->contains(item.id));
    // With its folder gone, what was found of the item is looked for anew, and not found.
    EXPECT_EQ(model.liveScene(item), std::nullopt);
    EXPECT_FALSE(model.weProject(item).has_value());
    EXPECT_TRUE(model.heldLiveScenes->contains(kept.id));
    EXPECT_TRUE(model.sceneDifferences->contains(kept.id));
    EXPECT_TRUE(model.liveStillPixels().contains(kept.id));
    EXPECT_TRUE(model.weProject(kept).has_value());
    // With live scenes switched off, a scene with a known package reports liveOff. That makes
    // stillReason a probe for whether the deleted item's package was forgotten.
    model.setPlayScenesLive(false);
    // A scene explains its still by the setting only while its package is known.
    EXPECT_EQ(model.stillReason(item), std::nullopt);
    EXPECT_EQ(model.stillReason(kept), AppModel::StillReason::liveOff);

    harness.loop.advance(std::chrono::seconds(1));  // the pending save writes the kept item's edit only
    EXPECT_TRUE(savedProperties(harness, item.id).empty());
    EXPECT_EQ(savedProperties(harness, kept.id).at("speed"), WEValue::number(2));
}

TEST(AppModelItems, DeleteCancelsTheConversionJobsOfTheItemInListOrder) {
    AppModelHarness harness;
    auto item = harness.addItem("anim", WallpaperKind::gif);
    auto& model = harness.make();
    auto& importer = *harness.services.importer;
    // The last field is the item being converted. The first and last jobs name the doomed item,
    // one names a stranger, and the plain import names none, so it matches no id.
    ImportJob first{Uuid::random(), "a", ImportJobState::queued(), item.id};
    ImportJob unrelated{Uuid::random(), "b", ImportJobState::queued(), Uuid::random()};
    ImportJob plainImport{Uuid::random(), "c", ImportJobState::queued(), std::nullopt};
    ImportJob second{Uuid::random(), "d", ImportJobState::queued(), item.id};
    importer.currentJobs = {first, unrelated, plainImport, second};

    model.deleteItem(item);
    // Comparing the whole vector checks the order as well, and that neither of the two jobs in
    // between was cancelled.
    EXPECT_EQ(importer.cancelled, (std::vector<Uuid>{first.id, second.id}));
}

TEST(AppModelItems, DeletingNeverFollowsALinkOutOfTheItemFolder) {
    AppModelHarness harness;
    auto item = harness.addItem("video");
    const auto outside = harness.folder / "outside";
    writeText(outside / "precious.txt", "keep me");
    const auto folder = harness.paths.itemDirectory(item.id);
    std::filesystem::create_directory_symlink(outside, folder / "linked-folder");
    std::filesystem::create_symlink(outside / "precious.txt", folder / "linked-file");
    std::filesystem::create_directories(folder / "scene");
    // A relative link is resolved from the folder that holds it, here `scene`. Four steps up have
    // to end in harness.folder for it to reach `outside`; if item folders move to another depth,
    // the link dangles and tests nothing.
    std::filesystem::create_directory_symlink("../../../../outside", folder / "scene" / "relative-link");
    auto& model = harness.make();

    model.deleteItem(item);
    // symlink_status looks at the path itself and does not follow it, so a link left standing
    // there would count as existing even if its target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
    EXPECT_EQ(readText(outside / "precious.txt"), "keep me");
    EXPECT_TRUE(model.alerts().empty());
}

TEST(AppModelItems, DeleteSeveralItems) {
    AppModelHarness harness;
    auto a = harness.addItem("a");
    auto b = harness.addItem("b");
    auto c = harness.addItem("c");
    auto& model = harness.make();

    model.deleteItems({a, c});
    ASSERT_EQ(model.items->size(), 1U);
    // The item between the two deleted ones has to be the survivor, which the size alone would not
    // show.
    EXPECT_EQ(model.items->at(0).id, b.id);
    EXPECT_EQ(savedLibrary(harness.paths).size(), 1U);

    // The list the views hold changes under each delete.
    model.deleteItems(model.items.get());
    EXPECT_TRUE(model.items->empty());
    EXPECT_FALSE(std::filesystem::exists(harness.paths.itemDirectory(b.id)));
}

TEST(AppModelItems, TheFolderGoesOnlyAfterTheItemsStillWritesEnded) {
    AppModelHarness harness;
    auto item = harness.addItem("scene", WallpaperKind::image, true);
    auto& model = harness.make();
    // The write is queued but does not run until endStillWrites, so the delete meets a still that
    // is under way.
    startStillWrite(harness, item.id);

    model.deleteItem(item);
    // Nothing shows it any more, but its folder stays while a still is written into it.
    EXPECT_TRUE(model.library().item(item.id));
    model.deleteItem(item);  // a second request while waiting changes nothing
    // Time alone must not end the wait: 300 ms pass while the write is still open, and the folder
    // has to be there.
    harness.loop.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(harness.paths.itemDirectory(item.id)));

    endStillWrites(harness);
    // The waiting delete goes on from a timer, so after the write has ended the clock still has to
    // move before the item goes.
    harness.loop.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(model.library().item(item.id));
    EXPECT_FALSE(hasItem(model, item.id));
    EXPECT_FALSE(std::filesystem::exists(harness.paths.itemDirectory(item.id)));
}

TEST(AppModelItems, ADeleteWaitingForItsStillsEndsWithTheModel) {
    auto harness = std::make_unique<AppModelHarness>();
    auto item = harness->addItem("scene", WallpaperKind::image, true);
    auto& model = harness->make();
    startStillWrite(*harness, item.id);
    model.deleteItem(item);
    // Destroys the model and leaves the harness with its loop and files, so that time can run on
    // without it. The reference `model` dangles from here on.
    harness->model.reset();
    harness->loop.advance(std::chrono::seconds(20));  // no timer of the gone model fires
    // The item is still in the library file: the delete that was waiting ended with the model and
    // was not carried out.
    EXPECT_EQ(savedLibrary(harness->paths).size(), 1U);
}

// ── Revealing ──

TEST(AppModelItems, RevealGoesToTheFileManagerOfTheEnvironment) {
    AppModelHarness harness;
    auto video = harness.addItem("video");
    harness.make().revealInFinder(video);  // without a revealer nothing happens
    // The second make() builds a new model after the revealer is set, as the first was built
    // without one.
    harness.model.reset();
    platform::FakeFileRevealer revealer;
    harness.fileRevealer = &revealer;
    harness.make().revealInFinder(video);
    // The path revealed is the item's own file inside its folder, not the folder.
    EXPECT_EQ(revealer.revealed,
              std::vector<std::filesystem::path>{harness.paths.itemDirectory(video.id) / "video.bin"});
}

}  // namespace
}  // namespace vorlith
