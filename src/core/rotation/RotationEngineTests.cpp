/*
 * Checks the rotation rules by calling RotationEngine directly with hand-built playlists, states
 * and moments. Scripted or seeded draws make shuffles repeatable, and the bounds they record pin
 * down the exact order of draws. Time-of-day cases mostly run on a fake calendar that can be told
 * to fail, shift a time or report a zone change. The last tests use real zones, Berlin and
 * Santiago, to cover days on which a local time is missing or comes twice.
 */
#include "core/rotation/RotationEngine.h"

#include "platform/calendar/FakeCalendar.h"
#include "platform/calendar/IcuCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

Uuid id(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

// X is never part of a playlist here; it plays the previous item that can't be found.
const Uuid A = id(1), B = id(2), C = id(3), D = id(4), E = id(5), X = id(9);
// The moment passed as `now` in the interval and shuffle tests, 10:00 UTC on 1 March 2025.
const Date t0 = sys_days(std::chrono::year(2025) / 3 / 1) + 10h;

// Hands out scripted draws (0 once the script is used up) and records every bound asked.
struct ScriptedRandom {
    // Taken from the front, one value per draw.
    std::deque<std::size_t> script;
    std::vector<std::size_t> bounds;

    // The returned function points back to this object, so the object has to outlive every call
    // that uses it.
    RandomSource source() {
        return [this](std::size_t count) {
            // Recorded before the script is checked, so draws after its end are counted as well.
            bounds.push_back(count);
            if (script.empty()) return std::size_t{0};
            const auto value = script.front();
            script.pop_front();
            return value;
        };
    }
};

Playlist playlist(std::vector<Uuid> items, PlaylistOrder order = PlaylistOrder::sequential) {
    Playlist result;
    result.id = id(100);
    result.itemIDs = std::move(items);
    result.order = order;
    return result;
}

// `since` defaults to an hour before t0, so a state that was restarted at t0 can be told from one
// that was kept.
RotationState state(std::optional<Uuid> current, std::vector<Uuid> upcoming = {}, Date since = t0 - 1h) {
    return RotationState{current, std::move(upcoming), since};
}

TEST(RotationEngineTest, SequentialNextFollowsThePlaylistAndStepsOverWhatIsMissing) {
    struct Case {
        const char* name;
        std::vector<Uuid> items;
        std::vector<Uuid> available;
        std::optional<Uuid> previous;
        Uuid expected;
    };
    // Each row gives the playlist, what can play, the previous item and the expected one. The last
    // row matters most: B can't play, but its place in the playlist still leads on to C and not
    // back to A.
    const std::vector<Case> cases = {
        {"after A comes B", {A, B, C}, {A, B, C}, A, B},
        {"after C wraps to A", {A, B, C}, {A, B, C}, C, A},
        {"unavailable B is stepped over", {A, B, C}, {A, C}, A, C},
        {"previous not in the playlist", {A, B, C}, {A, B, C}, X, A},
        {"no previous", {A, B, C}, {A, B, C}, std::nullopt, A},
        {"only the previous is available", {A, B, C}, {A}, A, A},
        {"previous removed from the playlist", {B, C}, {B, C}, A, B},
        {"order resumes after an unavailable previous", {A, B, C}, {A, C}, B, C},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A row without a previous item passes no state at all, as on the very first run.
        const auto next =
            RotationEngine::advance(playlist(entry.items), entry.available,
                                    entry.previous ? std::optional(state(entry.previous)) : std::nullopt, t0);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->currentItemID, entry.expected);
        // Sequential order derives the next item from the position alone, so it saves no round.
        EXPECT_TRUE(next->upcoming.empty());
        EXPECT_EQ(next->since, t0);
    }
}

TEST(RotationEngineTest, AdvanceWithNothingAvailableGivesNothing) {
    for (const auto order : allPlaylistOrders) {
        // The saved round still holds B, but B can't play either, so it must not be handed out.
        EXPECT_FALSE(RotationEngine::advance(playlist({A, B}, order), {}, state(A, {B}), t0));
        EXPECT_FALSE(RotationEngine::normalized(playlist({A, B}, order), {}, state(A), t0));
    }
}

TEST(RotationEngineTest, NewRoundDrawsBackToFrontThenSwapsAwayFromThePreviousItem) {
    const auto shuffled = playlist({A, B, C}, PlaylistOrder::shuffle);
    {
        ScriptedRandom random;  // always 0
        const auto next = RotationEngine::advance(shuffled, std::vector{A, B, C}, std::nullopt, t0, random.source());
        ASSERT_TRUE(next);
        // One draw per position from the back, and none for position 0. A, B, C becomes C, B, A
        // after the first swap and B, C, A after the second. Without a previous item there is no
        // third draw.
        EXPECT_EQ(random.bounds, (std::vector<std::size_t>{3, 2}));
        EXPECT_EQ(next->currentItemID, B);  // round B, C, A
        EXPECT_EQ(next->upcoming, (std::vector{C, A}));
    }
    {
        ScriptedRandom random;
        // Round B, C, A opens with the previous item B: random(2) = 0 swaps it with position 1.
        const auto next = RotationEngine::advance(shuffled, std::vector{A, B, C}, state(B), t0, random.source());
        ASSERT_TRUE(next);
        // The extra draw has a bound of 2, one less than the item count, because position 0 is not
        // a candidate.
        EXPECT_EQ(random.bounds, (std::vector<std::size_t>{3, 2, 2}));
        EXPECT_EQ(next->currentItemID, C);
        EXPECT_EQ(next->upcoming, (std::vector{B, A}));
    }
    {
        ScriptedRandom random{{4, 0, 1, 0, 2}, {}};
        // i=4: j=4 (no swap) A B C D E; i=3: j=0 D B C A E; i=2: j=1 D C B A E; i=1: j=0 C D B A E.
        // It opens with C, the previous item: random(4) = 2 swaps it with position 3.
        const auto next = RotationEngine::advance(playlist({A, B, C, D, E}, PlaylistOrder::shuffle),
                                                  std::vector{A, B, C, D, E}, state(C), t0, random.source());
        ASSERT_TRUE(next);
        EXPECT_EQ(random.bounds, (std::vector<std::size_t>{5, 4, 3, 2, 4}));
        EXPECT_EQ(next->currentItemID, A);
        // The round is now A, D, B, C, E. A is shown at once and the rest is saved, with C, the
        // previous item, moved back to third place in what remains.
        EXPECT_EQ(next->upcoming, (std::vector{D, B, C, E}));
    }
}

TEST(RotationEngineTest, ShuffleContinuesTheSavedRound) {
    const auto shuffled = playlist({A, B, C}, PlaylistOrder::shuffle);
    ScriptedRandom random;
    // The saved round is C, B: C is shown and B stays for later.
    auto next = RotationEngine::advance(shuffled, std::vector{A, B, C}, state(A, {C, B}), t0, random.source());
    EXPECT_EQ(next->currentItemID, C);
    EXPECT_EQ(next->upcoming, std::vector{B});

    // C can't play this time, so it is dropped from the saved round and B comes up.
    next = RotationEngine::advance(shuffled, std::vector{A, B}, state(A, {C, B}), t0, random.source());
    EXPECT_EQ(next->currentItemID, B);
    EXPECT_TRUE(next->upcoming.empty());
    // Neither step above drew a number, since both found an item left in the saved round.
    EXPECT_TRUE(random.bounds.empty());

    // A single item that was also the previous one is shown again.
    next = RotationEngine::advance(shuffled, std::vector{A}, state(A), t0, random.source());
    EXPECT_EQ(next->currentItemID, A);
}

TEST(RotationEngineTest, AShuffledRoundNeverRepeatsAnItemAndNeverOpensWithTheLastOne) {
    const std::vector<Uuid> items = {A, B, C, D, E};
    const auto shuffled = playlist(items, PlaylistOrder::shuffle);
    // A fixed seed makes the run repeatable.
    std::uint64_t seed = 12345;
    const RandomSource lcg = [&](std::size_t count) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are used because the low bits of such a generator repeat in short cycles.
        // The remainder keeps the answer below the bound.
        return static_cast<std::size_t>((seed >> 33) % count);
    };
    std::optional<RotationState> current;
    std::vector<Uuid> shown;
    // Five items for 40 rounds. No state exists at the first step, so a round starts exactly at
    // every fifth item shown, which the slices below depend on.
    for (int step = 0; step < 5 * 40; ++step) {
        current = RotationEngine::advance(shuffled, items, current, t0, lcg);
        shown.push_back(*current->currentItemID);
    }
    for (std::size_t round = 0; round < shown.size() / 5; ++round) {
        const std::set<Uuid> distinct(shown.begin() + static_cast<long>(round * 5),
                                      shown.begin() + static_cast<long>(round * 5 + 5));
        EXPECT_EQ(distinct.size(), 5u) << "round " << round;
        // The first round has nothing before it. Later ones compare their opening item with the
        // one shown just before.
        if (round > 0) {
            EXPECT_NE(shown[round * 5], shown[round * 5 - 1]) << "round " << round;
        }
    }
}

TEST(RotationEngineTest, NormalizedKeepsAUsableStateAndPullsAFutureSinceBack) {
    const auto list = playlist({A, B, C});
    const auto future = state(B, {}, t0 + 1h);
    const auto kept = RotationEngine::normalized(list, std::vector{A, B, C}, future, t0);
    // The item stays and only `since` moves, from an hour ahead to t0.
    EXPECT_EQ(*kept, state(B, {}, t0));

    const auto past = state(B, {C}, t0 - 5min);
    // A past state comes back whole, with its saved round and its original start.
    EXPECT_EQ(*RotationEngine::normalized(list, std::vector{A, B, C}, past, t0), past);

    const auto gone = RotationEngine::normalized(list, std::vector{A, C}, past, t0);
    // B can't play, so the result must match a plain advance from the same state, which leads to
    // C.
    EXPECT_EQ(gone, RotationEngine::advance(list, std::vector{A, C}, past, t0));
    EXPECT_EQ(*RotationEngine::normalized(list, std::vector{A, C}, std::nullopt, t0), state(A, {}, t0));
}

TEST(RotationEngineTest, NextSwitchHonoursTheMinimumIntervalAndVideoEnds) {
    auto list = playlist({A, B});
    const auto current = state(A, {}, t0);
    list.interval = 30;
    // 30 is below the minimum, so the switch is due after 60 s.
    EXPECT_EQ(RotationEngine::nextSwitch(list, current, 2, false), t0 + 60s);
    EXPECT_FALSE(RotationEngine::nextSwitch(list, current, 1, false));
    list.interval = 900;
    // Being a video changes nothing as long as the playlist does not wait for its end.
    EXPECT_EQ(RotationEngine::nextSwitch(list, current, 2, true), t0 + 900s);
    list.waitForVideoEnd = true;
    EXPECT_FALSE(RotationEngine::nextSwitch(list, current, 2, true));
    // The waiting rule applies to videos only; an image in the same playlist keeps its timed
    // switch.
    EXPECT_EQ(RotationEngine::nextSwitch(list, current, 2, false), t0 + 900s);
}

TEST(RotationEngineTest, NextSwitchSaturatesInsteadOfOverflowing) {
    auto list = playlist({A, B});
    list.interval = Playlist::kMaxInterval;
    // Only an hour of the clock's range is left, far less than the interval, so the sum stops at
    // the maximum.
    EXPECT_EQ(RotationEngine::nextSwitch(list, state(A, {}, Date::max() - 1h), 2, false), Date::max());
    list.interval = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RotationEngine::nextSwitch(list, state(A, {}, t0), 2, false), Date::max());
    // NaN counts as the minimum interval, not as a value without limit.
    list.interval = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(RotationEngine::nextSwitch(list, state(A, {}, t0), 2, false), t0 + 60s);
}

// Slots 06:00 M, 09:00 D, 17:00 E, 20:00 N.
Playlist dayPlaylist() {
    auto list = playlist({A, B, C, D});
    list.mode = PlaylistMode::timeOfDay;
    list.timeSlots = {
        {id(50), "早上", 360, A}, {id(51), "白天", 540, B}, {id(52), "傍晚", 1020, C}, {id(53), "夜里", 1200, D}};
    return list;
}

// Moments on 1 March 2025, read as UTC; a dayOffset of 1 means the day after.
Date at(int hours, int minutes = 0, int dayOffset = 0) {
    return sys_days(std::chrono::year(2025) / 3 / 1) + std::chrono::days(dayOffset) + std::chrono::hours(hours) +
           std::chrono::minutes(minutes);
}

TEST(RotationEngineTest, TimeOfDayPicksTheSlotThatCoversTheMoment) {
    const platform::FakeCalendar calendar;
    const auto list = dayPlaylist();
    const std::vector<Uuid> available = {A, B, C, D};
    struct Case {
        Date moment;
        Uuid item;
        Date nextChange;
    };
    // At exactly 06:00 the slot has begun and the next change is already 09:00: a start belongs to
    // its slot, while the next change must lie strictly later.
    const std::vector<Case> cases = {
        {at(5), D, at(6)},  // before the first slot: last night's slot holds
        {at(6), A, at(9)},  // exactly at a start
        {at(12, 30), B, at(17)},
        {at(21), D, at(6, 0, 1)},  // after the last slot: tomorrow's first
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(formatIsoDate(entry.moment));
        EXPECT_EQ(RotationEngine::timeOfDayItem(list, available, entry.moment, calendar), entry.item);
        EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, entry.moment, calendar), entry.nextChange);
    }
}

TEST(RotationEngineTest, TimeOfDayFallsBackToTheFirstAvailableItemNeverToAnEarlierSlot) {
    const platform::FakeCalendar calendar;
    auto list = dayPlaylist();
    // C of 17:00 unavailable: the first available item, not B of 09:00.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{D, A, B}, at(18), calendar), D);
    // The 17:00 slot now has no item at all. That is handled like an item that can't play.
    list.timeSlots[2].itemID.reset();
    // C can play, but no slot that covers 18:00 names it, so the first available item wins.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{B, C}, at(18), calendar), B);
    EXPECT_FALSE(RotationEngine::timeOfDayItem(list, {}, at(18), calendar));

    // Equal starts: the one later in the slot list wins.
    list.timeSlots.push_back({id(54), "later", 1020, A});
    // Both slots start at 17:00; A comes from the one added last.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{A, B, C, D}, at(18), calendar), A);

    list.timeSlots.clear();
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{C, D}, at(18), calendar), C);
    // Without slots there is an item to show but no moment at which it changes.
    EXPECT_FALSE(RotationEngine::nextTimeOfDayChange(list, at(18), calendar));
}

TEST(RotationEngineTest, SlotsOutsideTheClockOrTheCalendarAreLeftOut) {
    platform::FakeCalendar calendar;
    auto list = dayPlaylist();
    // E appears only in the two invalid slots, so seeing it would give away a slot that should be
    // left out.
    list.timeSlots.push_back({id(60), "negative", -30, E});
    list.timeSlots.push_back({id(61), "past midnight", 1440, E});
    const std::vector<Uuid> available = {A, B, C, D, E};
    // If minute 1440 counted, it would be the day's last slot and E would still hold at 05:00.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, available, at(5), calendar), D);
    // The next change is 06:00 tomorrow, not midnight.
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, at(21), calendar), at(6, 0, 1));

    calendar.setFailsDays(true);
    // With no day to work from there are no slot starts, so the first available item shows
    // although the 09:00 slot with B would cover noon.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, available, at(12), calendar), A);
    EXPECT_FALSE(RotationEngine::nextTimeOfDayChange(list, at(12), calendar));
}

TEST(RotationEngineTest, ASlotPushedPastTheDaysEndStartsAtTheZoneChangeThatDay) {
    platform::FakeCalendar calendar;
    auto list = dayPlaylist();
    list.timeSlots = {{id(50), "late", 23 * 60 + 30, A}, {id(51), "morning", 360, B}};
    // As a zone that jumps at midnight might build it: 23:30 lands an hour into tomorrow.
    calendar.shiftTime(23, 30, 1h);
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, at(7), calendar), at(6, 0, 1));  // no transition: left out

    calendar.setTransitions({at(22, 15)});
    // The late slot now starts at the zone change, 22:15, instead of vanishing from the day.
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, at(7), calendar), at(22, 15));
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{A, B}, at(22, 20), calendar), A);
    // Five minutes before the change the morning item still holds.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{A, B}, at(22, 10), calendar), B);
}

// Expected moments are written in UTC so that they don't depend on the zone calendar under test.
Date utc(int year, unsigned month, unsigned day, int hours, int minutes = 0) {
    return sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

TEST(RotationEngineTest, SlotsFollowDaylightSavingChangesInBerlin) {
    const platform::IcuCalendar berlin("Europe/Berlin");
    auto list = dayPlaylist();
    list.timeSlots = {{id(50), "night", 150, A}, {id(51), "morning", 600, B}};  // 02:30 and 10:00
    // 2025-03-30: 02:00 CET jumps to 03:00 CEST (01:00 UTC); 02:30 does not exist.
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, utc(2025, 3, 29, 23), berlin), utc(2025, 3, 30, 1));
    // 00:59 UTC is 01:59 local time, a minute before the jump, so the item of the evening before
    // still shows.
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{A, B}, utc(2025, 3, 30, 0, 59), berlin), B);
    EXPECT_EQ(RotationEngine::timeOfDayItem(list, std::vector{A, B}, utc(2025, 3, 30, 1), berlin), A);
    // 2025-10-26: 03:00 CEST falls back to 02:00 CET; 02:30 comes twice, the first is CEST.
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, utc(2025, 10, 25, 23), berlin), utc(2025, 10, 26, 0, 30));
    // Asked at the first 02:30, the answer skips the second one an hour later and goes on to 10:00
    // CET, which is 09:00 UTC.
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, utc(2025, 10, 26, 0, 30), berlin), utc(2025, 10, 26, 9));
}

TEST(RotationEngineTest, AZoneThatChangesAtMidnightStillHasOneSlotPerDay) {
    // America/Santiago moves from 24:00 to 01:00 on 2025-09-07 and from 24:00 back to 23:00
    // on 2025-04-05, so midnight is missing on one day and 23:00-24:00 doubled on another.
    const platform::IcuCalendar santiago("America/Santiago");
    // Midnight is the time that goes missing in September, and 23:30 lies in the hour that comes
    // twice in April.
    for (const std::int64_t startMinute : {std::int64_t{0}, std::int64_t{23 * 60 + 30}}) {
        SCOPED_TRACE(startMinute);
        auto list = dayPlaylist();
        list.timeSlots = {{id(50), "only", startMinute, A}};
        // Both walks begin a few days before a zone change, and eight daily steps carry them past
        // it.
        for (const Date from : {utc(2025, 9, 3, 12), utc(2025, 4, 1, 12)}) {
            Date moment = from;
            std::optional<Date> previousDay;
            for (int step = 0; step < 8; ++step) {
                const auto next = RotationEngine::nextTimeOfDayChange(list, moment, santiago);
                ASSERT_TRUE(next) << formatIsoDate(moment);
                const auto day = santiago.dayInterval(*next);
                ASSERT_TRUE(day);
                EXPECT_GE(*next, day->start);
                // A day's end is exclusive; a start equal to it would belong to the following day.
                EXPECT_LT(*next, day->end);
                if (previousDay) {
                    // Exactly the next local day: no day skipped, none visited twice.
                    EXPECT_EQ(day->start, previousDay) << formatIsoDate(*next);
                }
                // Holds the end of the day just visited, which is also where the next local day
                // has to start.
                previousDay = day->end;
                // Each answer is the next question. This moves forward only because the engine
                // looks strictly after the given moment.
                moment = *next;
            }
        }
    }
    auto list = dayPlaylist();
    list.timeSlots = {{id(50), "midnight", 0, A}};
    // The skipped midnight of 2025-09-07 starts the slot at 01:00 -03 (04:00 UTC).
    EXPECT_EQ(RotationEngine::nextTimeOfDayChange(list, utc(2025, 9, 6, 12), santiago), utc(2025, 9, 7, 4));
}

}  // namespace
}  // namespace vorlith
