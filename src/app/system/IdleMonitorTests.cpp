/*
 * Checks when the idle monitor evaluates, what it reports and what it cancels. Most tests replace
 * both the clock and the timers: `idleSeconds` is what the monitor reads as time since input, and
 * `IdleSchedule` records each requested check until the test fires it by hand. The last test uses
 * real timer code on a manual loop to cover delays, tolerances and the monitor's destruction.
 */
#include "app/system/IdleMonitor.h"

#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// Records every evaluation the monitor schedules; firing one runs its action.
struct IdleSchedule {
    struct Pending {
        double delay;
        std::function<void()> action;
        bool cancelled = false;
    };
    // Entries stay here after firing or cancelling, so the size counts every check ever scheduled.
    // Each is shared with its cancel function, which marks it.
    std::vector<std::shared_ptr<Pending>> scheduled;

    IdleMonitor::Schedule function() {
        return [this](double delay, std::function<void()> action) {
            auto pending = std::make_shared<Pending>(Pending{delay, std::move(action)});
            scheduled.push_back(pending);
            return [pending] { pending->cancelled = true; };
        };
    }
    std::optional<double> lastDelay() const {
        if (scheduled.empty()) return std::nullopt;
        return scheduled.back()->delay;
    }
    // Runs the newest action whether or not it was cancelled; at least one must have been
    // scheduled.
    void fireLast() { scheduled.back()->action(); }
};

// The order of the members matters: the monitor's functions point at `idleSeconds` and `schedule`,
// which are therefore built before it and destroyed after it.
struct IdleFixture {
    double idleSeconds = 0;
    IdleSchedule schedule;
    IdleMonitor monitor{[this] { return idleSeconds; }, schedule.function()};
    int changes = 0;
    IdleFixture() {
        monitor.onChange = [this] { ++changes; };
    }
};

TEST(IdleMonitorTest, NextEvaluationIsWhenTheAnswerCouldChangeAtTheEarliestASecondLater) {
    struct Case {
        double limit;
        double idle;
        bool idleNow;
        double nextDelay;
    };
    // With limit 300 and 100 seconds idle, 200 remain. At 299.5 only half a second remains, which
    // is raised to 1. Reaching the limit exactly counts as idle, so a limit of 0 is idle at once.
    const Case cases[] = {
        {300, 100, false, 200}, {300, 299.5, false, 1}, {300, 300, true, 1}, {300, 4000, true, 1}, {0, 0, true, 1},
    };
    for (const auto& test : cases) {
        IdleFixture fixture;
        fixture.idleSeconds = test.idle;
        fixture.monitor.setLimit(test.limit);
        EXPECT_EQ(fixture.monitor.isIdle(), test.idleNow) << test.limit << " / " << test.idle;
        EXPECT_EQ(fixture.changes, test.idleNow ? 1 : 0);
        EXPECT_EQ(fixture.schedule.lastDelay(), test.nextDelay) << test.limit << " / " << test.idle;
    }
}

TEST(IdleMonitorTest, WhileAwayItChecksEverySecondAndInputEndsIdleAtTheNextCheck) {
    IdleFixture fixture;
    fixture.idleSeconds = 250;
    fixture.monitor.setLimit(300);
    EXPECT_EQ(fixture.schedule.lastDelay(), 50);
    fixture.idleSeconds = 300;
    fixture.schedule.fireLast();
    EXPECT_TRUE(fixture.monitor.isIdle());
    fixture.idleSeconds = 301;
    fixture.schedule.fireLast();
    // Still idle at 301, so there is no second report.
    EXPECT_EQ(fixture.changes, 1);
    fixture.idleSeconds = 0.4;  // the user came back
    fixture.schedule.fireLast();
    EXPECT_FALSE(fixture.monitor.isIdle());
    EXPECT_EQ(fixture.changes, 2);
    // Active again, the monitor waits out the rest of the limit: 300 - 0.4 = 299.6.
    EXPECT_DOUBLE_EQ(*fixture.schedule.lastDelay(), 299.6);
    // Firing replaces the cancel function rather than calling it.
    for (auto& pending : fixture.schedule.scheduled) EXPECT_FALSE(pending->cancelled);
}

TEST(IdleMonitorTest, SettingTheSameLimitAgainDoesNothing) {
    IdleFixture fixture;
    fixture.monitor.setLimit(300);
    fixture.monitor.setLimit(300);
    // A repeated limit neither cancels the waiting check nor adds one; the same holds for clearing
    // it twice.
    EXPECT_EQ(fixture.schedule.scheduled.size(), 1u);
    fixture.monitor.setLimit(std::nullopt);
    fixture.monitor.setLimit(std::nullopt);
    EXPECT_TRUE(fixture.schedule.scheduled.front()->cancelled);
    EXPECT_EQ(fixture.schedule.scheduled.size(), 1u);
}

TEST(IdleMonitorTest, ClearingTheLimitReportsNotIdleOnlyWhenItWasIdle) {
    IdleFixture idle;
    idle.idleSeconds = 1000;
    idle.monitor.setLimit(60);
    idle.monitor.setLimit(std::nullopt);
    EXPECT_FALSE(idle.monitor.isIdle());
    // One report for becoming idle, one for the cleared limit.
    EXPECT_EQ(idle.changes, 2);

    IdleFixture active;
    active.monitor.setLimit(60);
    active.monitor.setLimit(std::nullopt);
    EXPECT_EQ(active.changes, 0);
}

TEST(IdleMonitorTest, ChangingTheLimitCancelsTheScheduledCheckAndChecksAtOnce) {
    IdleFixture fixture;
    fixture.idleSeconds = 100;
    fixture.monitor.setLimit(300);
    fixture.monitor.setLimit(120);
    ASSERT_EQ(fixture.schedule.scheduled.size(), 2u);
    EXPECT_TRUE(fixture.schedule.scheduled[0]->cancelled);
    // The new check runs inside `setLimit` and counts from the input so far: 120 - 100 = 20.
    EXPECT_EQ(fixture.schedule.lastDelay(), 20);
}

TEST(IdleMonitorTest, RealTimersOnTheLoopFollowTheScheduleAndDieWithTheMonitor) {
    testing::ManualLoop loop;
    double idle = 0;
    auto monitor = std::make_unique<IdleMonitor>([&] { return idle; }, IdleMonitor::scheduleTimer(loop));
    monitor->setLimit(300);
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers()[0].delay, 300s);
    // A tenth of 300 seconds would be 30, so the cap of one second applies; for the later
    // one-second delay a tenth is 100 ms.
    EXPECT_EQ(loop.pendingTimers()[0].tolerance, 1s);
    idle = 300;
    loop.advance(300s);
    EXPECT_TRUE(monitor->isIdle());
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers()[0].delay, 1s);
    EXPECT_EQ(loop.pendingTimers()[0].tolerance, 100ms);
    monitor.reset();
    // Destroying the monitor does not cancel its timer; the lifetime token keeps the action from
    // reaching the destroyed object.
    loop.advance(5s);  // the timer left behind does nothing
    EXPECT_EQ(IdleMonitor::tolerance(10), 1s);
    EXPECT_EQ(IdleMonitor::tolerance(1), 100ms);
}

}  // namespace
}  // namespace vorlith
