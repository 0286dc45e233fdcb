/*
 * Runs the playlist store against real files in a temporary folder, with a fake clock so that time
 * stamps are predictable. A typical test changes one store, then loads a second store from the
 * same folder and compares the two, which shows that memory and file agree. Damaged files are
 * written by hand before a load, and the captured log is checked together with what is left on
 * disk. Failed writes are provoked by putting a directory where the file belongs.
 */
#include "core/models/PlaylistStore.h"

#include "platform/files/AtomicFile.h"
#include "testing/CaptureLogSink.h"
#include "testing/FakeClock.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// GoogleTest builds a new fixture for each test, so the folder, the item ids and the store start
// fresh every time.
class PlaylistStoreTest : public ::testing::Test {
protected:
    // Names of moved-aside files carry a local time stamp; pin the zone.
    testing::ScopedTimeZone zone_{"UTC"};

    // Each call makes a new random id, so a test that needs two playlists sharing one id has to
    // copy it. The default order is sequential, the one whose rotations move on when their item
    // goes away.
    static Playlist makePlaylist(std::vector<Uuid> items, PlaylistOrder order = PlaylistOrder::sequential) {
        return Playlist{Uuid::random(), "List", std::move(items),    PlaylistMode::interval, 900, order, false,
                        false,          true,   TimeSlot::defaults()};
    }

    fs::path file() const { return folder_ / "playlists.json"; }
    std::string fileText() const { return folder_.read("playlists.json"); }
    // Makes the next write fail by turning the target path into a directory. The child inside
    // keeps that directory from being empty, so clearing the path again takes remove_all; a plain
    // remove would fail.
    void blockFile() const {
        fs::remove(file());
        fs::create_directories(file() / "blocker");
    }

    // Lies before the fake clock's time of 2025-03-01 10:20:30, so a state that kept its old start
    // can be told from one that was started over.
    const Date earlier_ = sys_days(year(2025) / 2 / 1) + hours(7);
    const Uuid a_ = Uuid::random();
    const Uuid b_ = Uuid::random();
    const Uuid c_ = Uuid::random();
    const Uuid x_ = Uuid::random();

    // Declaration order matters from here on: the paths are built from the folder, and the store
    // from the paths and the clock. Members are destroyed in reverse, so the store goes before the
    // clock it points to.
    testing::TemporaryFolder folder_;
    AppPaths paths_{folder_.path()};
    testing::FakeClock clock_;
    PlaylistStore store_{paths_, clock_};
};

TEST_F(PlaylistStoreTest, NoFileLoadsEmptyAndCreatesNothing) {
    testing::CaptureLogSink log;
    store_.load();
    EXPECT_TRUE(store_.playlists().empty());
    EXPECT_TRUE(store_.rotations().empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PlaylistStoreTest, PlaylistsAndStatesSurviveASaveAndALoad) {
    auto first = makePlaylist({a_, b_});
    auto second = makePlaylist({c_}, PlaylistOrder::shuffle);
    // The slot names an item that is not in this playlist's own list, so the comparison after the
    // reload also covers slot items.
    second.timeSlots[1].itemID = a_;
    store_.add(first);
    store_.add(second);
    // The two states cover both shapes: a current item with nothing upcoming, and upcoming items
    // with no current one.
    store_.setRotation(RotationState{a_, {}, earlier_}, RotationKey::key(first.id, "d1", true));
    store_.setRotation(RotationState{std::nullopt, {c_}, earlier_}, RotationKey::key(second.id, "d/2", false));

    PlaylistStore reloaded(paths_, clock_);
    reloaded.load();
    EXPECT_EQ(reloaded.playlists(), store_.playlists());
    EXPECT_EQ(reloaded.rotations(), store_.rotations());
    const auto json = nlohmann::json::parse(fileText());
    EXPECT_TRUE(json.contains("playlists") && json.contains("rotations"));
}

TEST_F(PlaylistStoreTest, BothKeysAreAlwaysWritten) {
    // No playlist has this id, but remove saves anyway, which makes it a short way to get an empty
    // store written.
    store_.remove(Uuid::random());
    EXPECT_EQ(nlohmann::json::parse(fileText()),
              nlohmann::json({{"playlists", nlohmann::json::array()}, {"rotations", nlohmann::json::object()}}));
}

TEST_F(PlaylistStoreTest, AFileThatDoesNotDecodeIsMovedAsideAndTheStoreStartsEmpty) {
    // In order: the playlists key missing, of the wrong type, and null; an entry without an id; an
    // entry with a valid id but a mistyped interval; a top-level array; and text that is not
    // complete JSON. One bad entry is enough to reject the whole file.
    const char* cases[] = {
        R"({"rotations": {}})",
        R"({"playlists": {}})",
        R"({"playlists": null})",
        R"({"playlists": [{"name": "no id"}]})",
        R"({"playlists": [{"id": "0F0E0D0C-0B0A-4908-8706-050403020100", "interval": "900"}]})",
        R"([])",
        "{",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Each case needs its own folder because the clock stands still: in a shared one the
        // second case would find the stamped name taken and get a numbered one.
        testing::TemporaryFolder folder;
        PlaylistStore store(AppPaths(folder.path()), clock_);
        // Gives the store something to lose, so that being empty after the load proves that load
        // cleared the memory.
        store.add(makePlaylist({a_}));
        folder.write("playlists.json", text);
        testing::CaptureLogSink log;

        store.load();

        EXPECT_TRUE(store.playlists().empty());
        EXPECT_TRUE(store.rotations().empty());
        EXPECT_FALSE(fs::exists(folder / "playlists.json"));
        // The moved file must hold the original text unchanged, so that its content can still be
        // recovered by hand.
        EXPECT_EQ(folder.read("playlists.json.corrupt-20250301-102030"), text);
        const auto errors = log.messages(platform::LogLevel::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("playlists.json is corrupt ("));
        EXPECT_TRUE(errors[0].ends_with("); moved to playlists.json.corrupt-20250301-102030, starting empty"));
    }
}

TEST_F(PlaylistStoreTest, TwoCorruptLoadsInOneSecondGetNumberedNames) {
    // The clock is not advanced between the loads, so both ask for the same stamp. The first gets
    // the plain name and the second the suffix "-2"; the earlier file is not overwritten.
    for (const char* expected :
         {"playlists.json.corrupt-20250301-102030", "playlists.json.corrupt-20250301-102030-2"}) {
        folder_.write("playlists.json", "[]");
        store_.load();
        EXPECT_TRUE(fs::exists(folder_ / expected)) << expected;
    }
}

TEST_F(PlaylistStoreTest, UnreadableRotationStatesAloneAreDroppedWithOneLogLine) {
    const auto playlist = makePlaylist({a_, b_});
    // In the first case "L" is readable and only "K" lacks its "since", yet both are dropped: one
    // bad state discards the whole map. The other cases are a value that is not an object and a
    // date that does not parse.
    const char* rotations[] = {
        R"({"K": {"currentItemID": "0F0E0D0C-0B0A-4908-8706-050403020100"}, "L": {"since": "2025-03-01T10:20:30Z"}})",
        R"([])",
        R"({"K": {"since": "yesterday"}})",
    };
    for (const char* text : rotations) {
        SCOPED_TRACE(text);
        const std::string content =
            R"({"playlists": [)" + playlist.toJson().dump() + R"(], "rotations": )" + text + "}";
        folder_.write("playlists.json", content);
        testing::CaptureLogSink log;

        store_.load();

        EXPECT_EQ(store_.playlists(), std::vector<Playlist>{playlist});
        EXPECT_TRUE(store_.rotations().empty());
        const auto errors = log.messages(platform::LogLevel::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("playlists.json has unreadable rotation states ("));
        EXPECT_TRUE(errors[0].ends_with("); starting them over"));
        // Loading leaves the file as it was, neither moved nor rewritten, so the unreadable states
        // stay on disk until the next save.
        EXPECT_EQ(fileText(), content);
    }

    // A null "rotations" counts as absent and an unknown key is ignored, so neither is logged as
    // an error.
    folder_.write("playlists.json", R"({"playlists": [], "rotations": null, "other": 1})");
    testing::CaptureLogSink log;
    store_.load();
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PlaylistStoreTest, AddRemovesDuplicateItemsAndAllowsDuplicateIds) {
    auto playlist = makePlaylist({a_, b_, a_, c_, b_});
    store_.add(playlist);
    // The first occurrence keeps its place: a, b, a, c, b becomes a, b, c.
    EXPECT_EQ(store_.playlists()[0].itemIDs, (std::vector<Uuid>{a_, b_, c_}));

    auto twin = makePlaylist({c_});
    twin.id = playlist.id;
    store_.add(twin);
    EXPECT_EQ(store_.playlists().size(), 2u);
    // Lookup returns the first playlist with the id: three items are the original's, while the
    // twin has one.
    EXPECT_EQ(store_.playlist(playlist.id)->itemIDs.size(), 3u);
    EXPECT_FALSE(store_.playlist(Uuid::random()));
}

TEST_F(PlaylistStoreTest, UpdateOfAnUnknownPlaylistChangesAndWritesNothing) {
    // The missing file shows that update returned without saving, unlike remove, which saves even
    // without a match.
    store_.update(makePlaylist({a_}));
    EXPECT_TRUE(store_.playlists().empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PlaylistStoreTest, UpdateMovesASequentialRotationOffARemovedItem) {
    // One edit of a playlist that starts as a, x, b, with the item shown before it and the state
    // expected after it.
    struct Case {
        const char* change;
        PlaylistOrder order;
        Uuid shown;
        std::vector<Uuid> newItems;
        std::optional<Uuid> expectedCurrent;  // empty: cleared
        // Whether the state gets a new current item and the clock's time; otherwise it must stay
        // exactly as it was.
        bool restarted;
    };
    // The search starts after the removed item in the old order and wraps round. With x gone, b
    // follows; with b gone too, it wraps to a; with nothing left, the current item is cleared but
    // the time still restarts. An item that is still listed is kept wherever it now stands, and a
    // shuffled rotation keeps x even though x was removed.
    const Case cases[] = {
        {"X removed", PlaylistOrder::sequential, x_, {a_, b_}, b_, true},
        {"X and B removed", PlaylistOrder::sequential, x_, {a_}, a_, true},
        {"everything removed", PlaylistOrder::sequential, x_, {}, std::nullopt, true},
        {"shown item kept", PlaylistOrder::sequential, a_, {a_, b_}, a_, false},
        {"reordered", PlaylistOrder::sequential, x_, {b_, x_, a_, c_}, x_, false},
        {"shuffled", PlaylistOrder::shuffle, x_, {a_, b_}, x_, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.change);
        // The cases share one file, but this store does not load it, so it starts empty and its
        // first save replaces what the previous case wrote.
        PlaylistStore store(paths_, clock_);
        auto playlist = makePlaylist({a_, x_, b_}, testCase.order);
        auto other = makePlaylist({a_, x_, b_});
        store.add(playlist);
        store.add(other);
        // The upcoming item c is not in the original playlist, and update must leave it in place
        // in every case.
        const RotationState state{testCase.shown, {c_}, earlier_};
        const std::string synced = RotationKey::key(playlist.id, "", true);
        const std::string perDisplay = RotationKey::key(playlist.id, "d1", false);
        // The other playlist has the same items and the same state, so a change here would mean
        // that update matched by item instead of by playlist.
        const std::string othersKey = RotationKey::key(other.id, "", true);
        store.setRotation(state, synced);
        store.setRotation(state, perDisplay);
        store.setRotation(state, othersKey);

        auto changed = playlist;
        changed.itemIDs = testCase.newItems;
        // A duplicate, which the store drops.
        if (!testCase.newItems.empty()) changed.itemIDs.push_back(testCase.newItems[0]);
        store.update(changed);

        const RotationState expected =
            testCase.restarted ? RotationState{testCase.expectedCurrent, {c_}, clock_.wallNow()} : state;
        EXPECT_EQ(store.rotations().at(synced), expected);
        EXPECT_EQ(store.rotations().at(perDisplay), expected);
        EXPECT_EQ(store.rotations().at(othersKey), state);
        EXPECT_EQ(store.playlist(playlist.id)->itemIDs, testCase.newItems);

        PlaylistStore reloaded(paths_, clock_);
        reloaded.load();
        EXPECT_EQ(reloaded.rotations(), store.rotations());
    }
}

TEST_F(PlaylistStoreTest, RemoveDropsThePlaylistAndOnlyItsOwnStates) {
    auto playlist = makePlaylist({a_});
    auto other = makePlaylist({a_});
    // A copy with the same id, so that remove has to take out both entries and not just the first.
    auto twin = playlist;
    store_.add(playlist);
    store_.add(other);
    store_.add(twin);
    const std::string text = playlist.id.toString();
    const RotationState state{a_, {}, earlier_};
    // The first three keys belong to the removed playlist: its bare id and the id followed by "|"
    // and a display. The last two only contain the id: one has it after "d|", the other goes on
    // with "X" instead of "|", so both must survive.
    for (const std::string& key : {text, text + "|d1", text + "|d2", other.id.toString(), "d|" + text, text + "X"}) {
        store_.setRotation(state, key);
    }

    store_.remove(playlist.id);

    EXPECT_EQ(store_.playlists(), std::vector<Playlist>{other});
    std::vector<std::string> keys;
    for (const auto& [key, value] : store_.rotations()) keys.push_back(key);
    std::vector<std::string> expected{other.id.toString(), text + "X", "d|" + text};
    std::ranges::sort(expected);  // the states are kept in key order
    EXPECT_EQ(keys, expected);
}

TEST_F(PlaylistStoreTest, RemovingAnItemEverywhereKeepsEveryRotationConsistent) {
    auto sequential = makePlaylist({a_, x_, b_});
    auto shuffled = makePlaylist({x_, c_}, PlaylistOrder::shuffle);
    // Adding drops the second x, so the stored list holds x once and is empty after the removal.
    auto timed = makePlaylist({x_, x_});
    timed.mode = PlaylistMode::timeOfDay;
    timed.timeSlots[0].itemID = x_;
    timed.timeSlots[1].itemID = a_;
    store_.add(sequential);
    store_.add(shuffled);
    store_.add(timed);
    store_.setRotation(RotationState{x_, {x_}, earlier_}, sequential.id.toString());
    store_.setRotation(RotationState{x_, {x_, c_}, earlier_}, shuffled.id.toString());
    // This key belongs to no playlist, yet both x entries must leave its upcoming list: the item
    // is removed from every state, whatever its key.
    store_.setRotation(RotationState{a_, {x_, c_, x_}, earlier_}, "unrelated");
    // Moves the clock so that the restarted state must carry the time of the removal, not the time
    // at which the store was filled.
    clock_.advance(minutes(5));

    store_.removeItemEverywhere(x_);

    // The sequential rotation moves from x to b and restarts its time. The shuffled one below just
    // loses its current item and keeps its old start.
    EXPECT_EQ(store_.rotations().at(sequential.id.toString()), (RotationState{b_, {}, clock_.wallNow()}));
    EXPECT_EQ(store_.rotations().at(shuffled.id.toString()), (RotationState{std::nullopt, {c_}, earlier_}));
    EXPECT_EQ(store_.rotations().at("unrelated"), (RotationState{a_, {c_}, earlier_}));
    for (const auto& playlist : store_.playlists()) {
        EXPECT_EQ(std::ranges::count(playlist.itemIDs, x_), 0);
        for (const auto& slot : playlist.timeSlots) EXPECT_NE(slot.itemID, x_);
    }
    // A slot that loses its item stays in the list with its name, so the count is still four.
    const auto slots = store_.playlist(timed.id)->timeSlots;
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0].name, "早上");
    EXPECT_FALSE(slots[0].itemID);
    EXPECT_EQ(slots[1].itemID, a_);

    PlaylistStore reloaded(paths_, clock_);
    reloaded.load();
    EXPECT_EQ(reloaded.playlists(), store_.playlists());
    EXPECT_EQ(reloaded.rotations(), store_.rotations());
}

TEST_F(PlaylistStoreTest, RemovingAnItemNobodyHasStillWrites) {
    store_.removeItemEverywhere(x_);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PlaylistStoreTest, SetRotationWithoutAStateRemovesTheKeyAndWritesAlways) {
    store_.setRotation(RotationState{a_, {}, earlier_}, "K");
    // Deleting the file first means that it can exist afterwards only if clearing the state wrote
    // it again.
    fs::remove(file());
    store_.setRotation(std::nullopt, "K");
    EXPECT_TRUE(store_.rotations().empty());
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PlaylistStoreTest, AFailedWriteKeepsTheChangeAndThrows) {
    auto playlist = makePlaylist({a_, b_});
    store_.add(playlist);
    // From here every save fails. The steps below build on each other, each one checking that the
    // change before it stayed in memory despite its exception.
    blockFile();

    EXPECT_THROW(store_.add(makePlaylist({c_})), platform::FileError);
    EXPECT_EQ(store_.playlists().size(), 2u);

    auto renamed = playlist;
    renamed.name = "renamed";
    EXPECT_THROW(store_.update(renamed), platform::FileError);
    EXPECT_EQ(store_.playlist(playlist.id)->name, "renamed");

    EXPECT_THROW(store_.setRotation(RotationState{a_, {}, earlier_}, "K"), platform::FileError);
    EXPECT_EQ(store_.rotations().size(), 1u);

    EXPECT_THROW(store_.removeItemEverywhere(a_), platform::FileError);
    EXPECT_EQ(store_.playlist(playlist.id)->itemIDs, std::vector<Uuid>{b_});

    EXPECT_THROW(store_.remove(playlist.id), platform::FileError);
    // Two playlists were held, the second one added by a call that threw; removing the first
    // leaves that one.
    EXPECT_EQ(store_.playlists().size(), 1u);

    // The next successful save writes everything that was kept.
    fs::remove_all(file());
    store_.save();
    PlaylistStore reloaded(paths_, clock_);
    reloaded.load();
    EXPECT_EQ(reloaded.playlists(), store_.playlists());
    EXPECT_EQ(reloaded.rotations(), store_.rotations());
}

}  // namespace
}  // namespace vorlith
