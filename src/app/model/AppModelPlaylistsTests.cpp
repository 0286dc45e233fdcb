/*
 * Checks the playlist operations of the model against real files in a harness folder. A typical
 * test writes playlists or settings first, then calls make() so the model loads them, acts, and
 * compares the model's state with what was saved. Tests that depend on displays set
 * harness.connected before make() and then call refreshDisplays. The number of entries in the
 * manager's applied list serves as a count of recomputes, and alerts are read after the loop has
 * run until idle.
 */
#include "app/model/AppModel.h"

#include "app/model/AppModelTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;
using testing::makePlaylist;
using testing::writePlaylists;
using testing::savedPlaylists;
using testing::makeDisplay;

TEST(AppModelPlaylists, NewPlaylistNameTakesTheFirstFreeNumberComparedExactly) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    // Numbers 1 and 3 are taken. The other two names differ from a real number 2 by an extra
    // space, inside or at the end, so they must not block it.
    writePlaylists(harness.paths, {makePlaylist("播放列表 1", {}), makePlaylist("播放列表 3", {}),
                                   makePlaylist("播放列表  2", {}), makePlaylist("播放列表 2 ", {})});
    auto& model = harness.make();
    EXPECT_EQ(model.newPlaylistName(), "播放列表 2");

    AppModelHarness empty;
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(empty.make().newPlaylistName(), "播放列表 1");
    // The same model now gives an English name, because the pattern is translated at each call and
    // not once at the start.
    Localization::setLanguage(Language::english);
    EXPECT_EQ(empty.model->newPlaylistName(), "Playlist 1");
}

TEST(AppModelPlaylists, CreateTrimsTheNameDropsRepeatsAndUsesTheDefaults) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto a = Uuid::random();
    auto b = Uuid::random();
    auto& model = harness.make();
    // Taken as a baseline, since making the model may already have applied something.
    auto applies = harness.manager().applied.size();

    // The name is whitespace alone, so it trims to nothing and the generated name is used. The
    // repeated a must collapse to its first position.
    auto id = model.createPlaylist(" \n\t ", {a, b, a});
    ASSERT_TRUE(id);
    auto created = model.playlist(*id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "播放列表 1");
    EXPECT_EQ(created->itemIDs, (std::vector<Uuid>{a, b}));
    EXPECT_EQ(created->mode, PlaylistMode::interval);
    EXPECT_EQ(created->interval, 900);
    EXPECT_EQ(created->order, PlaylistOrder::sequential);
    EXPECT_TRUE(created->syncDisplays);
    EXPECT_FALSE(created->waitForVideoEnd);
    EXPECT_FALSE(created->advanceOnUnlock);
    EXPECT_EQ(created->timeSlots.size(), 4U);
    // The published list must equal the file, which shows that the new playlist was both saved and
    // announced.
    EXPECT_EQ(savedPlaylists(harness.paths), model.playlists.get());
    EXPECT_EQ(harness.manager().applied.size(), applies + 1);  // recomputed

    auto named = model.createPlaylist("  早晨  ", {});
    ASSERT_TRUE(named);
    EXPECT_EQ(model.playlist(*named)->name, "早晨");
}

// Create, rename and delete each fail to write, and each must still take effect in memory and
// raise an alert with its own title.
TEST(AppModelPlaylists, AFailedWriteAlertsButTheEditStaysInMemory) {
    AppModelHarness harness;
    Localization::setLanguage(Language::chinese);
    auto& model = harness.make();
    std::filesystem::create_directories((harness.paths.root / "playlists.json"));  // a folder where the file goes
    auto id = model.createPlaylist("列表", {});
    // An id comes back although the save failed, because createPlaylist asks the store whether it
    // holds the playlist.
    ASSERT_TRUE(id);
    EXPECT_TRUE(model.playlist(*id));
    model.renamePlaylist(*id, "新名字");
    model.deletePlaylist(*id);
    // Drains the loop first, so that alerts posted to it are counted below.
    harness.loop.runUntilIdle();
    ASSERT_EQ(model.alerts().size(), 3U);
    EXPECT_EQ(model.alerts()[0].title, "无法新建播放列表");
    EXPECT_EQ(model.alerts()[1].title, "无法保存播放列表");
    EXPECT_EQ(model.alerts()[2].title, "无法删除播放列表");
    EXPECT_FALSE(model.alerts()[0].message.empty());
    // The delete emptied the list in memory even though its write failed.
    EXPECT_TRUE(model.playlists->empty());
}

// Each call below must leave through an early return or an equality check before it reaches the
// store's write.
TEST(AppModelPlaylists, EditsThatChangeNothingWriteNothing) {
    AppModelHarness harness;
    auto a = Uuid::random();
    auto b = Uuid::random();
    auto list = makePlaylist("列表", {a, b});
    writePlaylists(harness.paths, {list});
    auto& model = harness.make();
    // Any write would now fail and alert.
    std::filesystem::remove((harness.paths.root / "playlists.json"));
    std::filesystem::create_directories((harness.paths.root / "playlists.json"));

    // A blank name is refused, and on the next line a name that trims to the present one counts as
    // unchanged.
    model.renamePlaylist(list.id, "   ");
    model.renamePlaylist(list.id, " 列表 ");
    // Both ids are already in the list, so the edited copy equals the stored one; the removal
    // after it finds nothing to erase.
    model.addItems({a, b, a}, list.id);
    model.removeItem(Uuid::random(), list.id);
    // Three moves without effect: an item onto itself, a target not in the list, and a moved item
    // not in the list.
    model.moveItem(a, a, list.id);
    model.moveItem(a, Uuid::random(), list.id);
    model.moveItem(Uuid::random(), a, list.id);
    // The last two calls name a playlist the store does not have.
    model.renamePlaylist(Uuid::random(), "别的");
    model.addItems({Uuid::random()}, Uuid::random());
    harness.loop.runUntilIdle();
    EXPECT_TRUE(model.alerts().empty());
    EXPECT_EQ(model.playlist(list.id), list);
}

TEST(AppModelPlaylists, RenameAddAndRemoveChangeTheStoredPlaylist) {
    AppModelHarness harness;
    auto a = Uuid::random();
    auto b = Uuid::random();
    // The file holds a twice, which addItems would not produce, so the removal below has to drop
    // both occurrences.
    auto list = makePlaylist("列表", {a, b, a});
    // Two slots name a and one names b, to show that removal empties the matching slots and leaves
    // the others.
    list.timeSlots[0].itemID = a;
    list.timeSlots[2].itemID = a;
    list.timeSlots[1].itemID = b;
    writePlaylists(harness.paths, {list});
    auto& model = harness.make();

    model.renamePlaylist(list.id, "  新名字\n");
    EXPECT_EQ(model.playlist(list.id)->name, "新名字");

    model.removeItem(a, list.id);
    auto edited = *model.playlist(list.id);
    EXPECT_EQ(edited.itemIDs, std::vector<Uuid>{b});
    // Slots are emptied, not deleted, so there are still four.
    ASSERT_EQ(edited.timeSlots.size(), 4U);
    EXPECT_EQ(edited.timeSlots[0].itemID, std::nullopt);
    EXPECT_EQ(edited.timeSlots[1].itemID, b);
    EXPECT_EQ(edited.timeSlots[2].itemID, std::nullopt);

    auto c = Uuid::random();
    // Mixes a new id, one already present and a repeat of the new one; just a single c may be
    // added, at the end.
    model.addItems({c, b, c}, list.id);
    EXPECT_EQ(model.playlist(list.id)->itemIDs, (std::vector<Uuid>{b, c}));
    EXPECT_EQ(savedPlaylists(harness.paths), model.playlists.get());
}

// The moved item must end at the index the target had before the move, in either direction.
TEST(AppModelPlaylists, MoveItemPutsTheItemAtTheTargetsFormerIndex) {
    std::vector<Uuid> ids = {Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random()};
    const auto& [a, b, c, d] = std::tie(ids[0], ids[1], ids[2], ids[3]);
    struct Case {
        Uuid moved;
        Uuid target;
        std::vector<Uuid> expected;
    };
    // Covers forward and backward moves, both ends and neighbours. For b onto c the target index
    // is 2; without b the list is {a, c, d}, and inserting at 2 gives {a, c, b, d}.
    const Case cases[] = {
        {a, c, {b, c, a, d}}, {d, b, {a, d, b, c}}, {a, d, {b, c, d, a}}, {d, a, {d, a, b, c}}, {b, c, {a, c, b, d}},
    };
    for (const auto& test : cases) {
        // A fresh harness per case, so each move starts from the order a, b, c, d.
        AppModelHarness harness;
        auto list = makePlaylist("列表", ids);
        writePlaylists(harness.paths, {list});
        auto& model = harness.make();
        model.moveItem(test.moved, test.target, list.id);
        EXPECT_EQ(model.playlist(list.id)->itemIDs, test.expected);
        EXPECT_EQ(savedPlaylists(harness.paths).at(0).itemIDs, test.expected);
    }
}

TEST(AppModelPlaylists, DeletingAPlaylistInUseClearsEveryConfigurationThatNamesIt) {
    AppModelHarness harness;
    auto item = Uuid::random();
    auto list = makePlaylist("列表", {});
    auto other = makePlaylist("别的", {});
    writePlaylists(harness.paths, {list, other});
    AppSettings settings;
    settings.displays["A"] = DisplayConfig::defaults(true);
    settings.displays["A"].playlistID = list.id;
    // This display is never connected, yet its saved configuration must lose the playlist too.
    settings.displays["gone"] = DisplayConfig::defaults(false);
    settings.displays["gone"].playlistID = list.id;
    // A wallpaper beside the playlist shows that deletion resets the playlist field and nothing
    // else.
    settings.displays["gone"].wallpaperID = item;
    settings.displays["B"] = DisplayConfig::defaults(false);
    settings.displays["B"].playlistID = other.id;
    harness.writeSettings(settings);
    harness.connected = {makeDisplay("A", 1, true)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    auto applies = harness.manager().applied.size();

    model.deletePlaylist(list.id);
    EXPECT_EQ(model.settings->displays.at("A").playlistID, std::nullopt);
    EXPECT_EQ(model.settings->displays.at("gone").playlistID, std::nullopt);
    EXPECT_EQ(model.settings->displays.at("gone").wallpaperID, item);
    EXPECT_EQ(model.settings->displays.at("B").playlistID, other.id);
    EXPECT_EQ(harness.savedSettings(), model.settings.get());
    EXPECT_EQ(model.playlists.get(), std::vector<Playlist>{other});
    EXPECT_EQ(savedPlaylists(harness.paths), std::vector<Playlist>{other});
    EXPECT_EQ(harness.manager().applied.size(), applies + 2);  // once for the settings, once for the store
    // The settings were saved directly, with no delayed write left waiting.
    EXPECT_TRUE(harness.loop.pendingTimers().empty());
}

TEST(AppModelPlaylists, ApplyingPutsThePlaylistOnDisplaysAndDefaultsNewEntries) {
    AppModelHarness harness;
    auto item = harness.addItem("a");
    auto list = makePlaylist("列表", {item.id});
    writePlaylists(harness.paths, {list});
    AppSettings settings;
    settings.displays["A"] = DisplayConfig::defaults(true);
    settings.displays["A"].wallpaperID = item.id;
    // A value set by hand, to prove that applying a playlist keeps the other options of an
    // existing entry.
    settings.displays["A"].volume = 0.3;
    settings.displays["offline"] = DisplayConfig::defaults(false);
    harness.writeSettings(settings);
    harness.connected = {makeDisplay("A", 1, false), makeDisplay("B", 2, true), makeDisplay("C", 3, false)};
    auto& model = harness.make();
    model.refreshDisplays(false);
    // New displays got a configuration on refresh; drop them to see the defaults made here.
    model.updateSettings(false, [](AppSettings& next) {
        next.displays.erase("B");
        next.displays.erase("C");
    });

    model.applyPlaylistToAll(list.id);
    const auto& saved = model.settings->displays;
    EXPECT_EQ(saved.at("A").playlistID, list.id);
    EXPECT_EQ(saved.at("A").wallpaperID, std::nullopt);
    EXPECT_EQ(saved.at("A").volume, 0.3);
    for (const char* id : {"B", "C"}) {
        // B is the primary display in this setup, so its new entry must get the primary defaults
        // and C's must not.
        auto expected = DisplayConfig::defaults(std::string(id) == "B");
        expected.playlistID = list.id;
        EXPECT_EQ(saved.at(id), expected) << id;
    }
    // Applying to all covers connected displays, so the offline entry stays as it was.
    EXPECT_EQ(saved.at("offline"), DisplayConfig::defaults(false));
    EXPECT_EQ(harness.savedSettings(), model.settings.get());
    // A, B and C are counted; the offline display neither has the playlist nor is connected.
    EXPECT_EQ(model.displaysUsingPlaylist(list.id).size(), 3U);

    auto other = *model.createPlaylist("别的", {});
    // No connected display has this id, so its entry is made with the defaults for a display that
    // is not primary.
    model.applyPlaylist(other, "new");
    auto expected = DisplayConfig::defaults(false);
    expected.playlistID = other;
    EXPECT_EQ(model.settings->displays.at("new"), expected);
    EXPECT_EQ(harness.savedSettings(), model.settings.get());
}

TEST(AppModelPlaylists, WallpapersFollowThePlaylistOrderSkippingDeletedItems) {
    AppModelHarness harness;
    auto a = harness.addItem("a");
    auto b = harness.addItem("b");
    auto& model = harness.make();
    // An unknown id sits in the middle and b is listed twice: the unknown one is skipped, the
    // repeat is kept, so three items remain in the order b, a, b.
    auto list = makePlaylist("列表", {b.id, Uuid::random(), a.id, b.id});
    auto shown = model.wallpapers(list);
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(shown[0].id, b.id);
    EXPECT_EQ(shown[1].id, a.id);
    EXPECT_EQ(shown[2].id, b.id);
}

TEST(AppModelPlaylists, CanShowNextWallpaperNeedsAShownIntervalPlaylistOfTwoPlayableItems) {
    struct Case {
        const char* name;
        PlaylistMode mode;
        int playableItems;
        bool brokenItem;
        bool expected;
    };
    // The first case meets every condition. The second fails on the mode alone, and the third has
    // two items of which one is playable.
    const Case cases[] = {
        {"interval with two items", PlaylistMode::interval, 2, false, true},
        {"time of day", PlaylistMode::timeOfDay, 2, false, false},
        {"one item with a file", PlaylistMode::interval, 1, true, false},
    };
    for (const auto& test : cases) {
        AppModelHarness harness;
        std::vector<Uuid> ids;
        for (int index = 0; index < test.playableItems; ++index) ids.push_back(harness.addItem("item").id);
        if (test.brokenItem) {
            auto& broken = harness.addItem("broken");
            // Deletes the file but not the item, and does so before make(), so the model loads an
            // item it knows but cannot play.
            std::filesystem::remove(harness.paths.itemDirectory(broken.id) / *broken.entryPath);
            ids.push_back(broken.id);
        }
        auto list = makePlaylist("列表", ids, test.mode);
        // Fills the slots so that the time-of-day case has an item to show whatever the clock
        // says; its false answer then comes from the mode.
        for (auto& slot : list.timeSlots) slot.itemID = ids.front();
        writePlaylists(harness.paths, {list});
        AppSettings settings;
        settings.displays["A"] = DisplayConfig::defaults(true);
        settings.displays["A"].playlistID = list.id;
        harness.writeSettings(settings);
        harness.connected = {makeDisplay("A", 1, true)};
        auto& model = harness.make();
        EXPECT_FALSE(model.canShowNextWallpaper()) << test.name << ": no item shown yet";
        model.refreshDisplays(false);
        // Makes sure an item is shown, so that an expected false below cannot come from that
        // condition instead.
        ASSERT_TRUE(model.playlistItemIDs->contains("A")) << test.name;
        EXPECT_EQ(model.canShowNextWallpaper(), test.expected) << test.name;
    }
}

}  // namespace
}  // namespace vorlith
