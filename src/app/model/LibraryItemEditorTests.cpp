/*
 * Drives the editor against real library and playlist stores that write into a temporary folder,
 * with a hand-advanced loop in place of the clock. A test adds its items and playlists first, then
 * builds the editor, whose callbacks append to shared vectors in the fixture. It then acts and
 * compares those records with the stores' memory and with what fresh stores read back from disk.
 * Store failures are provoked by blocking a store's file, which has to happen after the setup that
 * writes to it.
 */
#include "app/model/LibraryItemEditor.h"

#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using testing::CaptureLogSink;
using namespace std::chrono_literals;

// Any later write of `file` now fails: a folder stands where the file is replaced.
void blockWrites(const std::filesystem::path& file) {
    // The name has to be free first: a folder cannot be created where a regular file stands.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
}

// The playlist is only built here; a test still has to add it to the store. It starts with the
// default time slots, of which tests index up to slot 2.
Playlist makePlaylist(std::string name, std::vector<Uuid> items) {
    Playlist list;
    list.id = Uuid::random();
    list.name = std::move(name);
    list.itemIDs = std::move(items);
    list.timeSlots = TimeSlot::defaults();
    return list;
}

// The editor's own check is local to its source file, so the tests repeat the rule: a list refers
// to an item through its item list or through a time slot.
bool refersTo(const Playlist& list, const Uuid& id) {
    return std::count(list.itemIDs.begin(), list.itemIDs.end(), id) > 0 ||
           std::any_of(list.timeSlots.begin(), list.timeSlots.end(),
                       [&](const TimeSlot& slot) { return slot.itemID == id; });
}

// An editor over stores of its own; what it tells the model is recorded in order.
struct LibraryItemEditorTests : ::testing::Test {
    testing::TemporaryFolder folder;
    // Initialized from `folder`, which therefore has to be declared before it.
    AppPaths paths{folder / "Vorlith"};
    testing::ManualLoop loop;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<PlaylistStore> playlists;
    // The editor asks about this set at each check, so a test can end a still write midway by
    // changing it.
    std::set<Uuid> writingStills;
    std::vector<std::filesystem::path> revealed;
    // Read only while `make` builds an editor; a later change takes effect with the next `make`.
    bool reveals = true;
    // "letGo <id>", "playlists", "restored", "library", "gone <id>", in order.
    std::vector<std::string> told;
    std::vector<std::string> alertTitles;
    // Declared last and so destroyed first: the editor holds references to the loop and both
    // stores.
    std::unique_ptr<LibraryItemEditor> editor;

    void SetUp() override {
        // Alert titles are recorded after translation, so the language is fixed to the one the
        // expected titles are written in. `TearDown` lifts this setting again so that it does not
        // carry over into other tests.
        Localization::setLanguage(Language::chinese);
        std::filesystem::create_directories(paths.root);
        library = std::make_unique<LibraryStore>(paths);
        library->load();
        playlists = std::make_unique<PlaylistStore>(paths);
        playlists->load();
    }
    void TearDown() override { Localization::setLanguage(std::nullopt); }

    // Replaces any earlier editor, so a reference returned before is dead after the next call. The
    // stores and the recorded calls carry over.
    LibraryItemEditor& make() {
        std::function<void(const std::filesystem::path&)> revealFile;
        if (reveals) revealFile = [this](const std::filesystem::path& path) { revealed.push_back(path); };
        editor = std::make_unique<LibraryItemEditor>(LibraryItemEditor::Dependencies{
            .scheduler = loop,
            .paths = paths,
            .library = *library,
            .playlists = *playlists,
            .revealFile = std::move(revealFile),
            .isWritingStill = [this](const Uuid& id) { return writingStills.contains(id); },
            .letGo = [this](const Uuid& id) { told.push_back("letGo " + id.toString()); },
            .onPlaylistsChange = [this] { told.push_back("playlists"); },
            .onPlaylistsRestored = [this] { told.push_back("restored"); },
            .onLibraryChange = [this] { told.push_back("library"); },
            .onItemGone = [this](const Uuid& id) { told.push_back("gone " + id.toString()); },
            .showAlert =
                [this](std::string_view title, const std::exception& error) {
                    EXPECT_NE(std::string(error.what()), "");
                    alertTitles.push_back(tr(title));
                },
            .log = platform::Logger("test", "LibraryItemEditor"),
        });
        return *editor;
    }

    // Gives the item a real folder and entry file, so that deleting and revealing have something
    // on disk to act on. The library file must still be writable here, because adding the item
    // saves it.
    WallpaperItem addItem(const std::string& name) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = WallpaperKind::video;
        item.entryPath = name + ".bin";
        std::filesystem::create_directories(paths.itemDirectory(item.id));
        std::ofstream(paths.itemDirectory(item.id) / *item.entryPath) << "x";
        library->add(item);
        return item;
    }
    // Reads the files through a new store, which tells a change that was saved from one that is
    // only in memory.
    std::vector<WallpaperItem> savedLibrary() const {
        LibraryStore store(paths);
        store.load();
        return store.items();
    }
    std::vector<Playlist> savedPlaylists() const {
        PlaylistStore store(paths);
        store.load();
        return store.playlists();
    }
};

// ── Renaming ──

TEST_F(LibraryItemEditorTests, RenameStoresTheNameTrimmedOfSpacesAndLineBreaks) {
    auto item = addItem("old");
    auto& editor = make();

    // The ideographic space and the no-break space check that trimming goes by Unicode white
    // space, not just by the ASCII characters.
    editor.rename(item, " \n\u3000新名字 \u00A0\t\r\n");
    EXPECT_EQ(library->item(item.id)->name, "新名字");
    EXPECT_EQ(savedLibrary().at(0).name, "新名字");
    EXPECT_EQ(told, std::vector<std::string>{"library"});
    // Inner spaces are part of the name.
    editor.rename(item, "a  b");
    EXPECT_EQ(library->item(item.id)->name, "a  b");
}

TEST_F(LibraryItemEditorTests, RenameThatChangesNothingWritesAndRaisesNothing) {
    auto item = addItem("name");
    auto& editor = make();
    blockWrites(paths.libraryFile());  // a write would now fail and alert

    // The first two equal the current name once trimmed, the last two are empty once trimmed. Each
    // returns before the store is touched.
    for (const char* name : {"name", "  name\n", "", " \n\t\u3000 "}) editor.rename(item, name);
    // Same content under an id the library does not know, as for an item deleted while its name
    // was being edited.
    WallpaperItem stranger = item;
    stranger.id = Uuid::random();
    editor.rename(stranger, "other");
    EXPECT_TRUE(alertTitles.empty());
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(library->item(item.id)->name, "name");
}

TEST_F(LibraryItemEditorTests, AFailedRenameAlertsAndTheLibraryShowsWhatTheStoreHolds) {
    auto item = addItem("name");
    auto& editor = make();
    blockWrites(paths.libraryFile());

    editor.rename(item, "new");
    EXPECT_EQ(alertTitles, std::vector<std::string>{"无法重命名壁纸"});
    EXPECT_EQ(library->item(item.id)->name, "name");
    // The change is announced even though it was refused, so that a view showing the typed name
    // falls back to the stored one.
    EXPECT_EQ(told, std::vector<std::string>{"library"});
}

// ── Deleting ──

TEST_F(LibraryItemEditorTests, DeleteTakesTheItemOutOfPlaylistsAndSlotsThenDeletesItsFolder) {
    auto other = addItem("other");
    auto item = addItem("doomed");
    auto first = makePlaylist("first", {other.id, item.id});
    auto slots = makePlaylist("slots", {other.id});
    // This list refers to the item through a slot alone, so clearing just the item lists would not
    // be enough. Slot 1 holds another item and must survive.
    slots.timeSlots[2].itemID = item.id;
    slots.timeSlots[1].itemID = other.id;
    auto unrelated = makePlaylist("unrelated", {other.id});
    for (const auto& list : {first, slots, unrelated}) playlists->add(list);
    auto& editor = make();

    editor.deleteItem(item);
    EXPECT_FALSE(library->item(item.id));
    EXPECT_FALSE(std::filesystem::exists(paths.itemDirectory(item.id)));
    EXPECT_TRUE(std::filesystem::exists(paths.itemDirectory(other.id)));
    for (const auto& list : savedPlaylists()) EXPECT_FALSE(refersTo(list, item.id)) << list.name;
    EXPECT_EQ(playlists->playlist(slots.id)->timeSlots[1].itemID, other.id);
    // The order matters: playlists and displays let go before the files are removed, and the item
    // is reported gone before the library is announced as changed.
    EXPECT_EQ(told, (std::vector<std::string>{"playlists", "letGo " + item.id.toString(), "gone " + item.id.toString(),
                                              "library"}));
    EXPECT_TRUE(alertTitles.empty());
    EXPECT_FALSE(editor.isDeleting(item.id));
}

TEST_F(LibraryItemEditorTests, WhenTheLibraryRefusesTheItemGoesBackIntoItsPlaylists) {
    auto other = addItem("other");
    auto item = addItem("doomed");
    auto first = makePlaylist("first", {other.id, item.id});
    // The random id belongs to no library item. It must come back too, since the lists are
    // restored as they were and not rebuilt from known items.
    auto second = makePlaylist("second", {other.id, item.id, Uuid::random()});
    auto slots = makePlaylist("slots", {other.id});
    slots.timeSlots[2].itemID = item.id;
    for (const auto& list : {first, second, slots}) playlists->add(list);
    auto& editor = make();
    // Only the library file is blocked, so the playlists can still be saved when they are put
    // back.
    blockWrites(paths.libraryFile());

    editor.deleteItem(item);
    EXPECT_TRUE(library->item(item.id));
    EXPECT_TRUE(std::filesystem::exists(paths.itemDirectory(item.id)));
    EXPECT_EQ(playlists->playlist(first.id)->itemIDs, first.itemIDs);
    EXPECT_EQ(playlists->playlist(second.id)->itemIDs, second.itemIDs);
    EXPECT_EQ(playlists->playlist(slots.id)->timeSlots, slots.timeSlots);
    EXPECT_EQ(savedPlaylists(), playlists->playlists());
    EXPECT_EQ(alertTitles, std::vector<std::string>{"无法删除壁纸"});
    // Nothing is forgotten of an item that stays.
    EXPECT_EQ(told, (std::vector<std::string>{"playlists", "letGo " + item.id.toString(), "playlists", "restored",
                                              "library"}));
}

TEST_F(LibraryItemEditorTests, AFailedPlaylistWriteIsLoggedAndTheDeleteGoesOn) {
    auto item = addItem("doomed");
    playlists->add(makePlaylist("first", {item.id}));
    auto& editor = make();
    CaptureLogSink logs;
    // Blocked only after the playlist was added, since adding needs the file.
    blockWrites(paths.root / "playlists.json");

    editor.deleteItem(item);
    EXPECT_TRUE(logs.contains("Could not remove a wallpaper from playlists: "));
    EXPECT_FALSE(library->item(item.id));
    // Memory holds the change the file could not take.
    for (const auto& list : playlists->playlists()) EXPECT_FALSE(refersTo(list, item.id));
    // A playlist failure does not stop the delete, so it goes to the log alone.
    EXPECT_TRUE(alertTitles.empty());
}

TEST_F(LibraryItemEditorTests, DeleteSeveralItemsOfAListThatChangesUnderIt) {
    auto a = addItem("a");
    auto b = addItem("b");
    // This same vector is passed to `deleteItems` and reassigned by the callback: after the first
    // delete it holds only b, after the second nothing. Looping over it directly would use invalid
    // iterators.
    std::vector<WallpaperItem> shown{a, b};
    // Whoever lists the items lists them anew after each delete.
    editor = std::make_unique<LibraryItemEditor>(LibraryItemEditor::Dependencies{
        .scheduler = loop,
        .paths = paths,
        .library = *library,
        .playlists = *playlists,
        .onLibraryChange = [&] { shown = library->items(); },
        .log = platform::Logger("test", "LibraryItemEditor"),
    });
    editor->deleteItems(shown);
    EXPECT_TRUE(library->items().empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(LibraryItemEditorTests, TheFolderGoesOnlyAfterTheItemsStillWritesEnded) {
    auto item = addItem("scene");
    auto& editor = make();
    writingStills.insert(item.id);

    editor.deleteItem(item);
    // Nothing shows it any more, but its folder stays while a still is written into it.
    EXPECT_TRUE(library->item(item.id));
    EXPECT_TRUE(editor.isDeleting(item.id));
    editor.deleteItem(item);  // a second request while waiting changes nothing
    // The second request returned at the pending check, before it could touch the playlists again.
    EXPECT_EQ(std::count(told.begin(), told.end(), "playlists"), 1);
    // Three checks pass, at 100, 200 and 300 ms; each finds the write still running and schedules
    // the next.
    loop.advance(300ms);
    EXPECT_TRUE(std::filesystem::exists(paths.itemDirectory(item.id)));

    writingStills.clear();
    // Ending the write triggers nothing by itself; the delete goes on at the next check, up to 100
    // ms later.
    loop.advance(100ms);
    EXPECT_FALSE(library->item(item.id));
    EXPECT_FALSE(editor.isDeleting(item.id));
    EXPECT_FALSE(std::filesystem::exists(paths.itemDirectory(item.id)));
    EXPECT_EQ(told.back(), "library");
}

TEST_F(LibraryItemEditorTests, AStillWriteThatNeverEndsDelaysTheDeleteByTenSecondsAtMost) {
    auto item = addItem("scene");
    auto& editor = make();
    CaptureLogSink logs;
    writingStills.insert(item.id);

    editor.deleteItem(item);
    // The first check runs at 0 ms with 100 left, and each later one has one fewer. At 9900 ms one
    // is left, so the editor waits once more.
    loop.advance(9900ms);
    EXPECT_TRUE(library->item(item.id));
    // Passes 10000 ms, where no checks are left: the editor logs the running write and removes the
    // item regardless.
    loop.advance(200ms);
    EXPECT_FALSE(library->item(item.id));
    EXPECT_TRUE(logs.contains("while a still is still being written"));
}

TEST_F(LibraryItemEditorTests, ADeleteWaitingForItsStillsEndsWithTheEditor) {
    auto item = addItem("scene");
    writingStills.insert(item.id);
    make().deleteItem(item);
    editor.reset();
    // Twice the ten-second limit, so a surviving timer would have deleted the item even though its
    // write never ends.
    loop.advance(20s);  // no timer of the gone editor fires
    EXPECT_EQ(savedLibrary().size(), 1U);
}

// ── Revealing ──

TEST_F(LibraryItemEditorTests, RevealSelectsTheFileOrElseTheItemFolder) {
    auto video = addItem("video");
    WallpaperItem web;
    web.id = Uuid::random();
    web.name = "site";
    web.kind = WallpaperKind::web;
    web.remoteURL = "https://example.com/";
    std::filesystem::create_directories(paths.itemDirectory(web.id));
    library->add(web);
    auto escaping = addItem("escaping");
    reveals = false;
    make().reveal(video);  // without a revealer nothing happens
    reveals = true;
    auto& editor = make();

    // Only the local copy changes, and `reveal` goes by the item it is given. The path leads to
    // the video's existing file, so it is turned down for leaving the item's folder, not for being
    // missing.
    escaping.entryPath = "../" + video.id.toString() + "/video.bin";
    editor.reveal(video);
    editor.reveal(web);
    editor.reveal(escaping);
    const auto wallpapers = paths.wallpapersDirectory();
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{paths.itemDirectory(video.id) / "video.bin",
                                                            wallpapers / web.id.toString(),
                                                            wallpapers / escaping.id.toString()}));
}

}  // namespace
}  // namespace vorlith
