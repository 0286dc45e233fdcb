/*
 * Checks how the system monitor turns changes of its parts into conditions, reports and direct
 * events, with fakes in place of the power, session, window and thermal sources. MonitorFakes
 * builds a monitor and keeps raw pointers to the fakes it hands over; a test changes a fake, makes
 * it announce, and runs the ManualLoop to let posted reports out. Conditions are visible before
 * the loop runs, while the change count moves once it does. Two further tests exercise
 * PowerMonitor and PathNetworkStatus alone.
 */
#include "app/system/SystemMonitor.h"

#include "app/system/NetworkStatus.h"
#include "platform/system/FakeNetworkPathMonitor.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeSessionEvents.h"
#include "platform/system/FakeThermalSource.h"
#include "platform/x11/FakeWindowList.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::SessionEvent;
using platform::ThermalState;

// A system monitor over fakes, with every fake in reach.
struct MonitorFakes {
    // Declared before the monitor, which refers to it, so it is destroyed after the monitor.
    testing::ManualLoop loop;
    // The raw pointers look into objects the monitor owns and are valid only as long as it lives.
    platform::FakePowerSource* power = nullptr;
    platform::FakeSessionEvents* session = nullptr;
    platform::FakeWindowList* windows = nullptr;
    platform::FakeThermalSource* thermal = nullptr;
    double idleSeconds = 0;
    std::unique_ptr<SystemMonitor> monitor;
    int changes = 0;
    std::vector<std::string> events;

    MonitorFakes() {
        auto powerSource = std::make_unique<platform::FakePowerSource>();
        power = powerSource.get();
        auto sessionSource = std::make_unique<platform::FakeSessionEvents>();
        session = sessionSource.get();
        std::vector<std::unique_ptr<platform::SessionEventSource>> sources;
        sources.push_back(std::move(sessionSource));
        auto windowList = std::make_unique<platform::FakeWindowList>();
        windows = windowList.get();
        auto thermalSource = std::make_unique<platform::FakeThermalSource>();
        thermal = thermalSource.get();
        SystemMonitor::Parts parts{
            .power = std::make_unique<PowerMonitor>(std::move(powerSource)),
            .session = std::make_unique<SessionMonitor>(std::move(sources), [] { return std::nullopt; }),
            .fullscreen = std::make_unique<FullscreenMonitor>(loop, std::move(windowList), 1),
            .idle = std::make_unique<IdleMonitor>([this] { return idleSeconds; }, IdleMonitor::scheduleTimer(loop)),
            .thermal = std::move(thermalSource),
        };
        monitor = std::make_unique<SystemMonitor>(loop, std::move(parts));
        monitor->onChange = [this] { ++changes; };
        // The text carries the number of reports made so far, which shows whether the event came
        // before or after one: "unlock:1" means one report had gone out.
        monitor->onUnlock = [this] { events.push_back("unlock:" + std::to_string(changes)); };
        monitor->onWakeActive = [this] { events.push_back("wake:" + std::to_string(changes)); };
    }
};

TEST(SystemMonitorTest, TwoChangesInOneTurnAreOneReportShowingBoth) {
    MonitorFakes fakes;
    fakes.monitor->start();
    fakes.power->battery = true;
    fakes.power->announce();
    fakes.session->emit(SessionEvent::screenLocked);
    // The reader sees both at once, before any report.
    EXPECT_TRUE(fakes.monitor->conditions().onBattery);
    EXPECT_TRUE(fakes.monitor->conditions().sessionInactive);
    EXPECT_EQ(fakes.changes, 0);
    fakes.loop.runUntilIdle();
    EXPECT_EQ(fakes.changes, 1);
}

// Low power goes on and off in one turn. A report is still posted, but by then the value equals
// the last reported one and the owner is not called.
TEST(SystemMonitorTest, AChangeUndoneBeforeTheReportIsNotReported) {
    MonitorFakes fakes;
    fakes.monitor->start();
    fakes.power->lowPower = true;
    fakes.power->announce();
    fakes.power->lowPower = false;
    fakes.power->announce();
    fakes.loop.runUntilIdle();
    EXPECT_EQ(fakes.changes, 0);
}

// Battery and heat are set before start(), which takes them as the already reported state, so even
// a run of the loop brings no call.
TEST(SystemMonitorTest, StartTakesTheStateWithoutReportingIt) {
    MonitorFakes fakes;
    fakes.power->battery = true;
    fakes.thermal->current = ThermalState::critical;
    fakes.monitor->start();
    fakes.loop.runUntilIdle();
    EXPECT_TRUE(fakes.monitor->conditions().onBattery);
    EXPECT_TRUE(fakes.monitor->conditions().thermalPressure);
    EXPECT_EQ(fakes.changes, 0);
    // A second start follows nothing twice.
    fakes.monitor->start();
    EXPECT_EQ(fakes.power->watches, 1);
    EXPECT_EQ(fakes.session->watches, 1);
    EXPECT_EQ(fakes.thermal->watches, 1);
}

TEST(SystemMonitorTest, OnlySeriousAndCriticalHeatIsPressure) {
    const std::pair<ThermalState, bool> cases[] = {{ThermalState::nominal, false},
                                                   {ThermalState::fair, false},
                                                   {ThermalState::serious, true},
                                                   {ThermalState::critical, true}};
    for (auto [state, pressure] : cases) {
        MonitorFakes fakes;
        fakes.monitor->start();
        fakes.thermal->current = state;
        fakes.thermal->announce();
        fakes.loop.runUntilIdle();
        EXPECT_EQ(fakes.monitor->conditions().thermalPressure, pressure);
        // Fair heat is announced too, yet composes to the same false as before and gives no
        // report.
        EXPECT_EQ(fakes.changes, pressure ? 1 : 0);
    }
}

TEST(SystemMonitorTest, ConditionsFollowWithoutCallbacks) {
    MonitorFakes fakes;
    // Empty callbacks must be tolerated on the way: a lock, an unlock and an idle time of 90 s
    // over a limit of 60 s still reach the conditions.
    fakes.monitor->onChange = nullptr;
    fakes.monitor->onUnlock = nullptr;
    fakes.monitor->onWakeActive = nullptr;
    fakes.monitor->start();
    fakes.session->emit(SessionEvent::screenLocked);
    fakes.session->emit(SessionEvent::screenUnlocked);
    fakes.idleSeconds = 90;
    fakes.monitor->idle().setLimit(60);
    fakes.loop.runUntilIdle();
    EXPECT_TRUE(fakes.monitor->conditions().userIdle);
}

TEST(SystemMonitorTest, UnlockAndWakeArriveAtOnceAndTheActivityChangeIsReportedApart) {
    MonitorFakes fakes;
    fakes.monitor->start();
    fakes.session->emit(SessionEvent::screenLocked);
    fakes.loop.runUntilIdle();
    EXPECT_EQ(fakes.changes, 1);
    fakes.session->emit(SessionEvent::screensSlept);
    fakes.session->emit(SessionEvent::screensWoke);
    fakes.session->emit(SessionEvent::screenUnlocked);
    // Both events came within the unlock's handling, before the report of the change.
    EXPECT_EQ(fakes.events, (std::vector<std::string>{"wake:1", "unlock:1"}));
    // Both strings end in 1, the lock's report. The unlock's own change is reported only when the
    // loop runs again, which makes the count 2.
    fakes.loop.runUntilIdle();
    EXPECT_EQ(fakes.changes, 2);
}

TEST(SystemMonitorTest, CoverageAndIdleReachTheConditions) {
    MonitorFakes fakes;
    fakes.monitor->start();
    DisplayInfo display;
    display.id = "A";
    display.cgBounds = Rect{0, 0, 800, 600};
    fakes.monitor->fullscreen().updateDisplays({display});
    // The window has exactly the display's bounds and a pid of 7, not the 1 given to the
    // fullscreen monitor as its own, so it counts as covering display A.
    fakes.windows->listing.windows = {
        platform::ListedWindow{.pid = 7, .ownerRunning = true, .ownerName = "Player", .bounds = {0, 0, 800, 600}}};
    fakes.monitor->fullscreen().setPollingEnabled(true);
    fakes.idleSeconds = 30;
    fakes.monitor->idle().setLimit(60);
    fakes.loop.runUntilIdle();
    EXPECT_EQ(fakes.monitor->conditions().coveredDisplays, (std::set<std::string, std::less<>>{"A"}));
    EXPECT_FALSE(fakes.monitor->conditions().userIdle);
    // Coverage is the single change so far: 30 s of idle time is below the limit of 60 s.
    EXPECT_EQ(fakes.changes, 1);
    fakes.idleSeconds = 60;
    // Thirty more seconds bring the idle time to 60 s; reaching the limit is enough to count as
    // idle.
    fakes.loop.advance(30s);
    EXPECT_TRUE(fakes.monitor->conditions().userIdle);
    EXPECT_EQ(fakes.changes, 2);
}

TEST(SystemMonitorTest, ThePowerMonitorReportsOnlyRealChanges) {
    platform::FakePowerSource* source = nullptr;
    auto owned = std::make_unique<platform::FakePowerSource>();
    source = owned.get();
    source->battery = true;
    PowerMonitor power(std::move(owned));
    int changes = 0;
    power.onChange = [&] { ++changes; };
    power.start();
    EXPECT_TRUE(power.onBattery());
    EXPECT_EQ(changes, 0);
    source->announce();
    // An announcement with unchanged values is dropped.
    EXPECT_EQ(changes, 0);
    source->battery = false;
    source->announce();
    source->lowPower = true;
    source->announce();
    EXPECT_EQ(changes, 2);
    // The second start must neither read the source nor watch it again.
    const int reads = source->reads;
    power.start();
    EXPECT_EQ(source->reads, reads);
    EXPECT_EQ(source->watches, 1);
}

// A repeated satisfied status still counts as a change, so four deliveries give four. A path that
// requires a connection counts as available; an unsatisfied one does not.
TEST(PathNetworkStatusTest, UnavailableUntilTheFirstUpdateThenEveryUpdateIsAChange) {
    auto owned = std::make_unique<platform::FakeNetworkPathMonitor>();
    auto* path = owned.get();
    PathNetworkStatus status(std::move(owned));
    int changes = 0;
    status.onChange = [&] { ++changes; };
    // Watching begins in the constructor, without a start() call.
    EXPECT_EQ(path->starts, 1);
    EXPECT_FALSE(status.isAvailable());
    path->deliver(platform::NetworkPathStatus::satisfied);
    path->deliver(platform::NetworkPathStatus::satisfied);
    EXPECT_TRUE(status.isAvailable());
    EXPECT_EQ(changes, 2);
    path->deliver(platform::NetworkPathStatus::requiresConnection);
    EXPECT_TRUE(status.isAvailable());
    path->deliver(platform::NetworkPathStatus::unsatisfied);
    EXPECT_FALSE(status.isAvailable());
    EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace vorlith
