/*
 * Exercises `ManualLoop`, a scheduler that a test drives by hand, together with the `FakeClock` it
 * measures time on. The timer tests schedule through `after`, move time with `advance` or
 * `fireNextTimer`, and compare what ran, and when, with exact lists. The clock, the loop and the
 * two logs belong to the fixture, which gtest builds afresh for each test, so times count from
 * zero every time. Posted tasks are also run without moving time, through `runUntilIdle` and
 * `runUntil`, the latter with a second thread posting.
 */
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::testing {
namespace {

using namespace std::chrono_literals;
using platform::ContinuousInstant;
using platform::Timer;

class ManualLoopTest : public ::testing::Test {
protected:
    // A task that records its name and the continuous time at which it ran, in
    // milliseconds since the test started.
    std::function<void()> record(std::string name) {
        // Both lists grow together, so entry n of `ranAt` is the time of entry n of `ran`.
        return [this, name] {
            ran.push_back(name);
            ranAt.push_back(elapsed());
        };
    }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuousNow() - start);
    }

    // Declaration order matters: `start` reads `clock` and `loop` is built on it, so `clock` has
    // to come first.
    FakeClock clock;
    ContinuousInstant start = clock.continuousNow();
    ManualLoop loop{clock};
    std::vector<std::string> ran;
    std::vector<std::chrono::milliseconds> ranAt;
};

TEST_F(ManualLoopTest, TimersFireAtTheirDueTimesInDueOrderAcrossAdvances) {
    // Scheduled out of due order, so a loop that fired in scheduling order would fail.
    Timer late = loop.after(30ms, record("30ms"));
    Timer early = loop.after(10ms, record("10ms"));
    Timer middle = loop.after(20ms, record("20ms"));

    // Ends between two due times: only the 10ms timer is due, and the clock stops at 15ms, not at
    // the last timer fired.
    loop.advance(15ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"10ms"}));
    EXPECT_EQ(elapsed(), 15ms);
    EXPECT_TRUE(middle.isPending());
    EXPECT_FALSE(early.isPending());

    // Goes from 15ms to 30ms, so a timer due exactly at the end still fires. The middle one
    // records 20ms because the clock stands at each due time while its timer runs.
    loop.advance(15ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"10ms", "20ms", "30ms"}));
    EXPECT_EQ(ranAt, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 30ms}));
    EXPECT_EQ(elapsed(), 30ms);
}

TEST_F(ManualLoopTest, TimersWithEqualDueTimesFireInSchedulingOrder) {
    // Keeps the handles alive, since destroying one cancels its task.
    std::vector<Timer> timers;
    for (const char* name : {"first", "second", "third"}) timers.push_back(loop.after(10ms, record(name)));
    // Scheduled last but due first: scheduling order only breaks ties between equal due times.
    timers.push_back(loop.after(5ms, record("earlier")));

    loop.advance(10ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"earlier", "first", "second", "third"}));
}

TEST_F(ManualLoopTest, CancelledReleasedAndReplacedTimersNeverFire) {
    Timer cancelled = loop.after(10ms, record("cancelled"));
    cancelled.cancel();
    { Timer released = loop.after(10ms, record("released")); }
    Timer replaced = loop.after(10ms, record("replaced"));
    // Assigning over a live handle cancels the task it held, so nothing is recorded at 10ms.
    replaced = loop.after(20ms, record("replacement"));
    Timer cancelledByAnother = loop.after(15ms, record("cancelled by another"));
    // Fires at 10ms, within the same `advance` that would reach the other timer at 15ms, so a
    // cancellation made midway has to count.
    Timer canceller = loop.after(10ms, [&] { cancelledByAnother.cancel(); });

    loop.advance(1s);
    EXPECT_EQ(ran, (std::vector<std::string>{"replacement"}));
    EXPECT_TRUE(loop.pendingTimers().empty());
    EXPECT_FALSE(loop.fireNextTimer());
}

TEST_F(ManualLoopTest, PendingTimersReportDueDelayAndToleranceInDueOrder) {
    const auto nothing = [] {};
    Timer retry = loop.after(5s, nothing, 1s);
    Timer debounce = loop.after(250ms, nothing);
    Timer cancelled = loop.after(1s, nothing);
    cancelled.cancel();

    auto pending = loop.pendingTimers();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].due, start + 250ms);
    EXPECT_EQ(pending[0].delay, 250ms);
    EXPECT_EQ(pending[0].tolerance, 0ms);
    EXPECT_EQ(pending[1].due, start + 5s);
    EXPECT_EQ(pending[1].delay, 5s);
    EXPECT_EQ(pending[1].tolerance, 1s);

    // The 250ms timer fires here. The other has 4s left, yet `delay` still reports the 5s it was
    // scheduled with.
    loop.advance(1s);
    pending = loop.pendingTimers();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].delay, 5s);
}

TEST_F(ManualLoopTest, FireNextTimerMovesTheClockToItsDueTime) {
    Timer later = loop.after(2min, record("later"));
    Timer cancelled = loop.after(1min, record("cancelled"));
    cancelled.cancel();

    // The cancelled timer is passed over, so the clock goes to 2min without a stop that counts as
    // a firing at 1min.
    EXPECT_TRUE(loop.fireNextTimer());
    EXPECT_EQ(ran, (std::vector<std::string>{"later"}));
    EXPECT_EQ(elapsed(), 2min);
    EXPECT_FALSE(loop.fireNextTimer());
    EXPECT_EQ(elapsed(), 2min);
}

TEST_F(ManualLoopTest, TimersScheduledWhileFiringFireAtTheirOwnDueTimes) {
    // These handles live outside the callback; as locals inside it they would cancel their timers
    // on return.
    Timer chained;
    Timer immediate;
    Timer beyond;
    Timer first = loop.after(10ms, [&] {
        record("first")();
        chained = loop.after(5ms, record("chained"));
        immediate = loop.after(0ms, record("immediate"));
        beyond = loop.after(50ms, record("beyond"));
    });
    Timer other = loop.after(12ms, record("other"));

    // Delays set in the callback count from 10ms, when it runs: 0ms gives 10ms, 5ms gives 15ms and
    // 50ms gives 60ms. The last lies past the end at 20ms and stays pending.
    loop.advance(20ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "immediate", "other", "chained"}));
    EXPECT_EQ(ranAt, (std::vector<std::chrono::milliseconds>{10ms, 10ms, 12ms, 15ms}));
    EXPECT_TRUE(beyond.isPending());
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers()[0].due, start + 60ms);
}

TEST_F(ManualLoopTest, TasksPostedByATimerRunBeforeTheNextTimer) {
    Timer first = loop.after(10ms, [&] {
        record("first")();
        loop.post(record("posted by first"));
    });
    Timer second = loop.after(10ms, record("second"));
    loop.post(record("posted before"));

    // Both timers are due at 10ms, yet the task posted by the first runs between them.
    loop.advance(10ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted before", "first", "posted by first", "second"}));
}

TEST_F(ManualLoopTest, ATimerDueDuringASleepFiresOnTheNextAdvance) {
    Timer timer = loop.after(1h, record("due during sleep"));
    const auto hostBefore = clock.hostNow();

    // Moves the continuous clock but not the host clock, and fires nothing by itself: timers run
    // only when the loop is driven.
    clock.sleep(2h);
    EXPECT_EQ(clock.hostNow(), hostBefore);
    EXPECT_TRUE(ran.empty());

    // Advancing by nothing still fires what is overdue. The timer was due at 1h but records 2h,
    // the time at which it really ran.
    loop.advance(0ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"due during sleep"}));
    EXPECT_EQ(ranAt, (std::vector<std::chrono::milliseconds>{2h}));
}

TEST_F(ManualLoopTest, RunUntilIdleRunsTasksPostedByTasks) {
    loop.post([&] {
        record("outer")();
        loop.post(record("inner"));
    });
    // The count includes the task posted during the run.
    EXPECT_EQ(loop.runUntilIdle(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(ManualLoopTest, RunUntilRunsTasksPostedFromOtherThreads) {
    std::thread poster([&] {
        // Only builds and posts the tasks here; `ran` is written when the loop runs them, so the
        // condition below can read it without a lock.
        for (int index = 0; index < 3; ++index) loop.post(record(std::to_string(index)));
    });
    EXPECT_TRUE(loop.runUntil([&] { return ran.size() == 3; }));
    poster.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2"}));

    // With a condition that never holds and no time to wait, the call gives up and returns false.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0ms));
}

TEST(FakeClockTest, AdvanceMovesAllClocksSleepSkipsTheHostClockAndTheWallClockCanJump) {
    FakeClock clock;
    const auto continuous = clock.continuousNow();
    const auto host = clock.hostNow();
    const auto wall = clock.wallNow();
    EXPECT_GT(continuous.time_since_epoch(), platform::Duration::zero());
    EXPECT_GT(host.time_since_epoch(), platform::Duration::zero());

    clock.advance(90s);
    EXPECT_EQ(clock.continuousNow() - continuous, 90s);
    EXPECT_EQ(clock.hostNow() - host, 90s);
    EXPECT_EQ(clock.wallNow() - wall, 90s);

    clock.sleep(8h);
    // The continuous and wall clocks add the sleep to the 90s already passed, while the host clock
    // stays at 90s.
    EXPECT_EQ(clock.continuousNow() - continuous, 8h + 90s);
    EXPECT_EQ(clock.hostNow() - host, 90s);
    EXPECT_EQ(clock.wallNow() - wall, 8h + 90s);

    // Sets the wall clock a day before its first reading; the continuous clock, on which delays
    // are measured, must not follow it.
    clock.setWall(wall - 24h);
    EXPECT_EQ(clock.wallNow(), wall - 24h);
    EXPECT_EQ(clock.continuousNow() - continuous, 8h + 90s);
}

}  // namespace
}  // namespace vorlith::testing
