/*
 * Runs a RotationController against a manual loop with a fake clock, a playlist store in a
 * temporary folder and system signals fired by hand. A test adds playlists to the store, assigns
 * them to displays in `configs` and calls resolve(), which starts the rotations and arms the
 * timer. It then moves the clock, fires a signal or calls the controller. The outcome is read from
 * the controller's active rotations, the state saved in the store, the timers pending in the loop
 * and the `changes` counter.
 */
#include "core/rotation/RotationController.h"

#include "platform/calendar/FakeCalendar.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// Equal numbers give equal ids. Items use 1 to 4 and playlists 10 and up, so the two never
// collide; 99 is used for an id that no item in the fixture has.
Uuid id(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

const Uuid A = id(1), B = id(2), C = id(3), V = id(4);

WallpaperItem item(const Uuid& itemID, WallpaperKind kind = WallpaperKind::image) {
    WallpaperItem result;
    result.id = itemID;
    result.name = itemID.toString();
    result.kind = kind;
    return result;
}

DisplayInfo display(std::string displayID, bool primary = false) {
    DisplayInfo result;
    result.id = std::move(displayID);
    result.isPrimary = primary;
    return result;
}

// Mode and order stay at the Playlist defaults, and the tests rely on those to step through the
// items in list order. Time-of-day tests set the mode and slots on the result.
Playlist intervalPlaylist(std::uint8_t n, std::vector<Uuid> items, double interval = 300, bool synced = true) {
    Playlist result;
    result.id = id(n);
    result.name = "list";
    result.itemIDs = std::move(items);
    result.interval = interval;
    result.syncDisplays = synced;
    return result;
}

// Leaves wallpaperID unset. A test that wants a fixed wallpaper sets it on the result, and it then
// wins over the playlist.
DisplayConfig showing(const Playlist& playlist) {
    DisplayConfig config;
    config.playlistID = playlist.id;
    return config;
}

// Members are destroyed in reverse order of declaration, so the controller must stay below the
// store, loop and signals it is built on. The store in turn needs `loop` above it, because it
// takes the loop's clock.
class RotationControllerTest : public ::testing::Test {
protected:
    // Tests that loop over cases call this again for a fresh controller. The new one is built
    // before the assignment destroys the old one, while store, loop and `changes` carry over. Such
    // a test therefore takes a new playlist id for each case or cleans up itself.
    void SetUp() override {
        // The calendar goes in as a function that reads the member on each call, so a test can
        // replace `calendar` and the same controller sees the new one.
        controller = std::make_unique<RotationController>(
            store, loop, [this] { return calendar; }, RotationSystemEvents{&wake, &clockChange, &zoneChange},
            [this](std::size_t count) {
                draws.push_back(count);
                // Zero is a legal answer for any count of 1 or more, which keeps draws repeatable.
                return std::size_t{0};
            });
        controller->onChange = [this] { ++changes; };
    }

    Date now() const { return loop.clock().wallNow(); }

    // Passes the fixture's current displays, configs and items, so a test edits those members and
    // calls this again. The result maps display ids to item ids and leaves out displays without a
    // running playlist.
    std::map<std::string, Uuid> resolve() { return controller->resolve(displays, configs, items); }

    // An absent key gives an empty optional, so a test can check for presence and compare whole
    // states without a separate lookup.
    std::optional<RotationState> stored(const std::string& key) const {
        const auto found = store.rotations().find(key);
        if (found == store.rotations().end()) return std::nullopt;
        return found->second;
    }

    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    PlaylistStore store{AppPaths(folder.path()), loop.clock()};
    std::shared_ptr<const platform::Calendar> calendar = std::make_shared<platform::FakeCalendar>();
    platform::FakeSystemEventSignal wake, clockChange, zoneChange;
    std::vector<std::size_t> draws;
    std::unique_ptr<RotationController> controller;
    // Counts onChange calls, not item switches; a re-evaluation that keeps the same item can add
    // to it.
    int changes = 0;

    std::vector<DisplayInfo> displays = {display("D1", true), display("D2")};
    std::map<std::string, DisplayConfig> configs;
    std::vector<WallpaperItem> items = {item(A), item(B), item(C), item(V, WallpaperKind::video)};
};

TEST_F(RotationControllerTest, SyncedDisplaysShareOneRotationAndSwitchTogether) {
    const auto list = intervalPlaylist(10, {A, B, C});
    store.add(list);
    configs = {{"D1", showing(list)}, {"D2", showing(list)}};

    EXPECT_EQ(resolve(), (std::map<std::string, Uuid>{{"D1", A}, {"D2", A}}));
    // A synced rotation is stored under the playlist id alone, which is why two displays leave a
    // single entry.
    const auto key = list.id.toString();
    EXPECT_EQ(store.rotations().size(), 1u);
    EXPECT_EQ(stored(key), (RotationState{A, {}, now()}));
    ASSERT_EQ(controller->intervalRotations().size(), 1u);

    loop.advance(20s);
    controller->advance("D2");  // from either display card
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->active().at("D1").itemID, B);
    EXPECT_EQ(controller->active().at("D2").itemID, B);
    // The switch restarts the item's time: `since` is now 20 s later than in the first state.
    EXPECT_EQ(stored(key), (RotationState{B, {}, now()}));
    EXPECT_EQ(store.rotations().size(), 1u);
}

TEST_F(RotationControllerTest, UnsyncedDisplaysKeepTheirOwnRotation) {
    const auto list = intervalPlaylist(10, {A, B, C}, 300, false);
    store.add(list);
    configs = {{"D1", showing(list)}, {"D2", showing(list)}};
    resolve();
    // With syncing off the key also depends on the display, so the same playlist gets two
    // independent entries in the store.
    const auto key1 = RotationKey::key(list.id, "D1", false), key2 = RotationKey::key(list.id, "D2", false);
    EXPECT_TRUE(stored(key1));
    EXPECT_TRUE(stored(key2));
    EXPECT_EQ(controller->intervalRotations().size(), 2u);

    controller->advance("D1");
    EXPECT_EQ(controller->active().at("D1").itemID, B);
    EXPECT_EQ(controller->active().at("D2").itemID, A);
    EXPECT_EQ(stored(key2)->currentItemID, A);

    // Each rotation steps from its own position: D1 was at B and goes to C, while D2 was still at
    // A and goes to B.
    controller->advanceAll();
    EXPECT_EQ(controller->active().at("D1").itemID, C);
    EXPECT_EQ(controller->active().at("D2").itemID, B);
}

TEST_F(RotationControllerTest, ShortIntervalsRunAtAMinuteWithTheirTolerance) {
    struct Case {
        double interval;
        std::chrono::seconds delay;
        std::chrono::seconds tolerance;
    };
    // A new id per case keeps the rotation saved by the previous case from being picked up, since
    // the store outlives each SetUp().
    std::uint8_t nextPlaylist = 20;
    // The tolerance is a tenth of the delay, at most 60 s: 60 s gives 6 s and 300 s gives 30 s,
    // but 900 s would give 90 s and is capped. An interval of 10 is first raised to 60.
    for (const auto& entry : {Case{10, 60s, 6s}, Case{3600, 3600s, 60s}, Case{900, 900s, 60s}, Case{300, 300s, 30s},
                              Case{Playlist::kMaxInterval, std::chrono::seconds(31536000), 60s}}) {
        SCOPED_TRACE(entry.interval);
        SetUp();
        const auto list = intervalPlaylist(nextPlaylist++, {A, B}, entry.interval);
        store.add(list);
        configs = {{"D1", showing(list)}};
        resolve();
        // The active rotation carries the raised interval, not the 10 that the playlist was stored
        // with.
        EXPECT_EQ(controller->active().at("D1").playlist.interval, std::max(60.0, entry.interval));
        const auto timers = loop.pendingTimers();
        // Exactly one timer also shows that the controller replaced by SetUp() took its own timer
        // with it.
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0].delay, entry.delay);
        EXPECT_EQ(timers[0].tolerance, entry.tolerance);
    }
}

TEST_F(RotationControllerTest, OneTimerForTheEarliestSwitchFiresAndRearms) {
    const auto slow = intervalPlaylist(10, {A, B}, 300);
    const auto fast = intervalPlaylist(11, {A, C}, 120);
    store.add(slow);
    store.add(fast);
    configs = {{"D1", showing(slow)}, {"D2", showing(fast)}};
    const Date start = now();
    resolve();
    auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    // The playlists are due after 300 s and 120 s; one timer serves both and takes the earlier
    // date.
    EXPECT_EQ(timers[0].delay, 120s);
    EXPECT_EQ(timers[0].tolerance, 12s);
    EXPECT_EQ(controller->timerDate(), start + 120s);

    // A recompute that finds the same date leaves the armed timer alone.
    loop.advance(30s);
    resolve();
    timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    // The pending delay is the one the timer was armed with. A rearmed timer would read 90 s here,
    // as 30 s of the 120 have passed.
    EXPECT_EQ(timers[0].delay, 120s);

    // 30 s and 90 s make 120 s, so the fast playlist is due and the slow one still has 180 s to
    // go.
    loop.advance(90s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->active().at("D2").itemID, C);
    EXPECT_EQ(controller->active().at("D1").itemID, A);
    timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delay, 120s);  // the slow one at 300 s is later than the next fast one at 240 s
    EXPECT_EQ(controller->timerDate(), start + 240s);
}

TEST_F(RotationControllerTest, ASingleItemOrAFixedWallpaperNeverSwitches) {
    // Id 99 matches no item in the fixture, so only A can play although the playlist lists two
    // ids.
    const auto single = intervalPlaylist(10, {A, id(99)}, 60);
    store.add(single);
    auto fixed = showing(single);
    fixed.wallpaperID = B;
    configs = {{"D1", showing(single)}, {"D2", fixed}};
    // D2 is missing from the result because its fixed wallpaper takes it out of the rotation.
    EXPECT_EQ(resolve(), (std::map<std::string, Uuid>{{"D1", A}}));
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_FALSE(controller->active().at("D1").nextSwitch);
    // None of these calls may report a change: D1 has no second item to go to, and D2 has no
    // rotation at all.
    controller->advance("D1");
    controller->advanceAll();
    controller->videoDidFinishLoop("D1");
    controller->advance("D2");
    EXPECT_EQ(changes, 0);
}

TEST_F(RotationControllerTest, WaitingVideosSwitchAtTheirLoopEndButNotRightAfterASwitch) {
    auto list = intervalPlaylist(10, {V, A}, 60);
    list.waitForVideoEnd = true;
    store.add(list);
    configs = {{"D1", showing(list)}};
    resolve();
    EXPECT_EQ(controller->active().at("D1").itemID, V);
    // While a video waits for its end there is no due date, so the 60 s interval arms no timer.
    EXPECT_FALSE(controller->active().at("D1").nextSwitch);
    EXPECT_TRUE(loop.pendingTimers().empty());

    loop.advance(1s);  // a loop end within a second of the switch belongs to the old item
    controller->videoDidFinishLoop("D1");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->active().at("D1").itemID, V);

    // This is 41 s after the start and still short of the 60 s interval: the loop end alone
    // decides when a waiting video switches.
    loop.advance(40s);
    controller->videoDidFinishLoop("D1");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->active().at("D1").itemID, A);
    controller->videoDidFinishLoop("D1");  // an image never reports a loop
    EXPECT_EQ(changes, 1);
    // The new item is an image, so the interval applies again, counted from this switch.
    EXPECT_EQ(controller->active().at("D1").nextSwitch, now() + 60s);
}

TEST_F(RotationControllerTest, APausedWaitingVideoGetsATimedSwitchFromWhenThePauseBegan) {
    auto list = intervalPlaylist(10, {V, A}, 300);
    list.waitForVideoEnd = true;
    store.add(list);
    // Both displays share one synced rotation. It counts as paused only when every display that
    // shows it is paused.
    configs = {{"D1", showing(list)}, {"D2", showing(list)}};
    resolve();
    const Date since = now();

    loop.advance(100s);
    controller->pausedDisplays = {"D1"};  // D2 still plays the video
    resolve();
    EXPECT_FALSE(controller->active().at("D1").nextSwitch);

    const Date pausedAt = now();
    controller->pausedDisplays = {"D1", "D2"};
    resolve();
    // The wait starts at the pause, so the switch is due 400 s after the item began, not 300 s.
    EXPECT_EQ(controller->active().at("D1").nextSwitch, pausedAt + 300s);
    loop.advance(50s);
    resolve();  // the wait keeps counting from its start
    EXPECT_EQ(controller->active().at("D1").nextSwitch, pausedAt + 300s);

    // A display resumes before the due time: the timed switch goes away again.
    controller->pausedDisplays = {"D1"};
    resolve();
    EXPECT_FALSE(controller->active().at("D1").nextSwitch);
    EXPECT_FALSE(controller->timerDate());

    // Paused again: a new wait from now, never earlier than the item's own start.
    controller->pausedDisplays = {"D1", "D2"};
    resolve();
    // Now is 150 s after the start, which puts the new due date at 450 s; the earlier 400 s is
    // forgotten.
    EXPECT_EQ(controller->active().at("D1").nextSwitch, now() + 300s);
    // The pause wait is kept apart from the saved state, whose `since` still tells when the item
    // first appeared.
    EXPECT_EQ(stored(list.id.toString())->since, since);
    loop.advance(300s);
    EXPECT_EQ(controller->active().at("D1").itemID, A);
    EXPECT_EQ(changes, 1);
}

TEST_F(RotationControllerTest, UnlockOrLaunchSkipsARotationThatJustSwitched) {
    auto eager = intervalPlaylist(10, {A, B, C}, 900);
    eager.advanceOnUnlock = true;
    const auto calm = intervalPlaylist(11, {A, B, C}, 900);
    store.add(eager);
    store.add(calm);
    configs = {{"D1", showing(eager)}, {"D2", showing(calm)}};
    resolve();

    // Exactly 10 s after the start still counts as just switched; at 11 s the unlock goes through.
    loop.advance(10s);
    controller->advanceOnUnlockOrLaunch();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->active().at("D1").itemID, A);

    loop.advance(1s);
    controller->advanceOnUnlockOrLaunch();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->active().at("D1").itemID, B);
    EXPECT_EQ(controller->active().at("D2").itemID, A);  // its playlist does not advance on unlock
}

TEST_F(RotationControllerTest, ALongSleepGivesOneAdvanceNotABurst) {
    // On wake either the overdue timer or the wake signal can reach the controller first. Both
    // orders must end in the same state.
    for (const bool timerFirst : {false, true}) {
        SCOPED_TRACE(timerFirst);
        SetUp();
        changes = 0;
        // The second pass has to start at A again. A rotation left over from the first pass would
        // start at B and end at C.
        store.remove(id(10));
        const auto list = intervalPlaylist(10, {A, B, C}, 60);
        store.add(list);
        configs = {{"D1", showing(list)}};
        resolve();
        const auto before = *controller->active().at("D1").nextSwitch;

        // Five hours hold 300 intervals of 60 s, yet the item may move only from A to B.
        loop.fakeClock().sleep(5h);
        if (timerFirst) loop.advance(0s);  // the overdue timer fires on wake
        wake.fire();
        // Advancing by zero runs what is due at this moment without moving the clock.
        loop.advance(0s);
        const Date woke = now();
        const auto shown = stored(list.id.toString());
        EXPECT_LT(before, woke);
        EXPECT_EQ(shown->currentItemID, B);
        // The new item counts from the wake, not from a multiple of the interval, so it gets its
        // full 60 s on screen.
        EXPECT_EQ(shown->since, woke);
        EXPECT_EQ(controller->active().at("D1").nextSwitch, woke + 60s);
        const auto timers = loop.pendingTimers();
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0].delay, 60s);
        EXPECT_EQ(changes, timerFirst ? 2 : 1);  // every re-evaluation tells the model
    }
}

TEST_F(RotationControllerTest, TimeOfDaySwitchesAtTheNextSlotAndFollowsZoneAndClockChanges) {
    Playlist list = intervalPlaylist(10, {A, B});
    list.mode = PlaylistMode::timeOfDay;
    // Start minutes count from local midnight: 360 is 06:00 and 1200 is 20:00.
    list.timeSlots = {{id(50), "早上", 360, A}, {id(51), "夜里", 1200, B}};
    store.add(list);
    configs = {{"D1", showing(list)}};
    // The fake clock starts at 10:20:30 UTC.
    EXPECT_EQ(resolve().at("D1"), A);
    // The item follows from the clock alone, so a time-of-day playlist saves no progress.
    EXPECT_TRUE(store.rotations().empty());
    const auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    // From 10:20:30 to the 20:00 slot. A tenth of that is far above a minute, so the tolerance is
    // capped at 60 s.
    EXPECT_EQ(timers[0].delay, 9h + 39min + 30s);
    EXPECT_EQ(timers[0].tolerance, 60s);
    // Neither a manual advance nor an unlock can move a time-of-day playlist off the item its slot
    // dictates.
    controller->advance("D1");
    controller->advanceOnUnlockOrLaunch();
    EXPECT_EQ(changes, 0);

    // The zone moves eleven hours east: it is 21:20 there, the night slot.
    calendar = std::make_shared<platform::FakeCalendar>(11h);
    // Replacing the calendar alone does nothing; the signal is what makes the controller work out
    // the slot again.
    zoneChange.fire();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->active().at("D1").itemID, B);

    calendar = std::make_shared<platform::FakeCalendar>();
    loop.fakeClock().setWall(loop.clock().wallNow() + 9h + 39min);  // 19:59:30 UTC
    clockChange.fire();
    EXPECT_EQ(changes, 2);
    // 19:59:30 is before the 20:00 slot, so the day item comes back.
    EXPECT_EQ(controller->active().at("D1").itemID, A);
    // Due in 30 s: a tenth of the delay as tolerance.
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers()[0].delay, 30s);
    EXPECT_EQ(loop.pendingTimers()[0].tolerance, 3s);
    loop.advance(30s);
    EXPECT_EQ(controller->active().at("D1").itemID, B);
}

TEST_F(RotationControllerTest, ADueDateLessThanASecondAheadFiresAfterOneSecond) {
    Playlist list = intervalPlaylist(10, {A, B});
    list.mode = PlaylistMode::timeOfDay;
    list.timeSlots = {{id(50), "a", 10 * 60 + 21, B}, {id(51), "b", 360, A}};  // 10:21 is 30 s away
    store.add(list);
    configs = {{"D1", showing(list)}};
    // The clock now reads 10:20:59.5 and the slot is half a second away. The delay is raised to 1
    // s.
    loop.fakeClock().setWall(loop.clock().wallNow() + 29s + 500ms);
    resolve();
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers()[0].delay, 1s);
}

TEST_F(RotationControllerTest, ProgressIsSavedOnlyWhenItChangesAndAFailedSaveIsLogged) {
    const auto list = intervalPlaylist(10, {A, B, C}, 300);
    store.add(list);
    configs = {{"D1", showing(list)}};
    resolve();
    const auto file = folder.path() / "playlists.json";
    // With the file gone, its reappearance would prove that a write took place.
    std::filesystem::remove(file);
    loop.advance(10s);
    resolve();  // nothing changed: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));

    // A state from a clock that was set back is corrected and saved in the same pass.
    store.setRotation(RotationState{B, {}, now() + 1h}, list.id.toString());
    resolve();
    EXPECT_EQ(stored(list.id.toString()), (RotationState{B, {}, now()}));

    // Capturing starts only now, so the single record expected below must come from the failed
    // write.
    testing::CaptureLogSink log;
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // the next write fails
    controller->advance("D1");
    EXPECT_EQ(controller->active().at("D1").itemID, C);  // rotation goes on from memory
    // The store keeps the new state in memory even though it could not write it, so the next step
    // continues from C.
    EXPECT_EQ(stored(list.id.toString())->currentItemID, C);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].category, "Rotation");
    EXPECT_TRUE(records[0].message.starts_with("Can't save playlists.json: ")) << records[0].message;
}

TEST_F(RotationControllerTest, StoppingRemovesTheTimerAndTheObservers) {
    const auto list = intervalPlaylist(10, {A, B}, 60);
    store.add(list);
    configs = {{"D1", showing(list)}};
    resolve();
    EXPECT_EQ(wake.subscriberCount(), 1u);
    // Destroying the controller must cancel its timer and its subscriptions, as both would
    // otherwise call into a dead object.
    controller.reset();
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_EQ(wake.subscriberCount(), 0u);
    wake.fire();
    // Five minutes is well past the 60 s interval, so a surviving timer would have fired by now.
    loop.advance(5min);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vorlith
