/*
 * Sends scripted session events through a fake source and checks which callbacks each one
 * triggers, and in what order. The fixture logs every callback as a word, and take returns the
 * words of one event, so an empty list means that nothing was reported. The state the monitor
 * reads at start and after a system wake comes from a field the test can change in between.
 */
#include "app/system/SessionMonitor.h"

#include "platform/system/FakeSessionEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

using platform::SessionEvent;
using platform::SessionState;

struct SessionFixture {
    // Points into the source the monitor owns, so it is valid as long as the monitor lives.
    platform::FakeSessionEvents* events = nullptr;
    std::optional<SessionState> state;
    int stateReads = 0;
    std::vector<std::string> calls;
    std::unique_ptr<SessionMonitor> monitor;

    explicit SessionFixture(std::optional<SessionState> initial = std::nullopt) : state(initial) {
        auto source = std::make_unique<platform::FakeSessionEvents>();
        events = source.get();
        std::vector<std::unique_ptr<platform::SessionEventSource>> sources;
        sources.push_back(std::move(source));
        // Returns the field as it is at the time of the call, so a test can set what the next wake
        // will read.
        monitor = std::make_unique<SessionMonitor>(std::move(sources), [this] {
            ++stateReads;
            return state;
        });
        // The callbacks are in place before start, so a report during start would end up in calls.
        monitor->onChange = [this] { calls.push_back(monitor->isInactive() ? "inactive" : "active"); };
        monitor->onWakeActive = [this] { calls.push_back("wakeActive"); };
        monitor->onUnlock = [this] { calls.push_back("unlock"); };
        monitor->start();
    }
    std::vector<std::string> take(SessionEvent event) {
        calls.clear();
        events->emit(event);
        return calls;
    }
};

using Calls = std::vector<std::string>;

TEST(SessionMonitorTest, LockThenUnlockOnTheConsoleFiresUnlockAfterTheChange) {
    SessionFixture session;
    EXPECT_EQ(session.take(SessionEvent::screenLocked), Calls{"inactive"});
    // The extra parentheses keep the comma of the list from splitting the macro's arguments.
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), (Calls{"active", "unlock"}));
}

TEST(SessionMonitorTest, AnUnlockWithoutASeenLockDoesNotFire) {
    SessionFixture session;
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), Calls{});
}

TEST(SessionMonitorTest, ASwitchAwayDisarmsTheUnlock) {
    SessionFixture session;
    session.take(SessionEvent::screenLocked);
    session.take(SessionEvent::sessionResigned);
    EXPECT_TRUE(session.monitor->sessionResigned());
    session.take(SessionEvent::sessionBecameActive);
    EXPECT_FALSE(session.monitor->sessionResigned());
    // Coming back does not arm the unlock again, so the session turns active with no unlock
    // reported.
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), Calls{"active"});
}

TEST(SessionMonitorTest, ALockWhileSwitchedAwayIsNotArmed) {
    SessionFixture session;
    session.take(SessionEvent::sessionResigned);
    session.take(SessionEvent::screenLocked);
    EXPECT_FALSE(session.monitor->unlockArmed());
    session.take(SessionEvent::sessionBecameActive);
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), Calls{"active"});
}

TEST(SessionMonitorTest, TheScreenSaverStartingWhileLockedChangesNothing) {
    SessionFixture session;
    session.take(SessionEvent::screenLocked);
    EXPECT_EQ(session.take(SessionEvent::screensaverStarted), Calls{});
    EXPECT_TRUE(session.monitor->isInactive());
}

TEST(SessionMonitorTest, DisplaysWakingWhileLockedWaitForTheUnlockToReportTheWake) {
    SessionFixture session;
    session.take(SessionEvent::screenLocked);
    session.take(SessionEvent::screensSlept);
    // The lock still holds the session inactive, so the wake is kept and comes out with the
    // unlock.
    EXPECT_EQ(session.take(SessionEvent::screensWoke), Calls{});
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), (Calls{"active", "wakeActive", "unlock"}));
}

TEST(SessionMonitorTest, ASystemWakeEndsALostScreenSaverAndReportsTheWake) {
    SessionFixture session;
    session.take(SessionEvent::screensaverStarted);
    EXPECT_EQ(session.take(SessionEvent::systemWillSleep), Calls{});
    EXPECT_EQ(session.take(SessionEvent::systemDidWake), (Calls{"active", "wakeActive"}));
    // The wake has cleared the screen saver flag, so its late stop event finds nothing to change.
    EXPECT_EQ(session.take(SessionEvent::screensaverStopped), Calls{});
}

TEST(SessionMonitorTest, AWakeClearsASwitchAwayWhoseReturnWasMissed) {
    SessionFixture session;
    session.take(SessionEvent::sessionResigned);
    session.state = SessionState{.onConsole = true, .screenLocked = false};
    EXPECT_EQ(session.take(SessionEvent::systemDidWake), (Calls{"active", "wakeActive"}));

    SessionFixture elsewhere;
    elsewhere.take(SessionEvent::sessionResigned);
    elsewhere.state = SessionState{.onConsole = false};
    // The state read says the session is off the console, so the switch-away stands and the wake
    // stays pending.
    EXPECT_EQ(elsewhere.take(SessionEvent::systemDidWake), Calls{});
    EXPECT_TRUE(elsewhere.monitor->isInactive());
}

TEST(SessionMonitorTest, StartReadsALockedConsoleSessionWithoutReportingIt) {
    SessionFixture session(SessionState{.onConsole = true, .screenLocked = true});
    EXPECT_TRUE(session.monitor->locked());
    EXPECT_TRUE(session.monitor->unlockArmed());
    EXPECT_TRUE(session.monitor->isInactive());
    EXPECT_TRUE(session.calls.empty());
    // The lock was read at start and not seen as an event, yet it arms the unlock because the
    // session is on the console.
    EXPECT_EQ(session.take(SessionEvent::screenUnlocked), (Calls{"active", "unlock"}));
}

TEST(SessionMonitorTest, StartWithoutAStateLeavesEveryFlagClear) {
    SessionFixture session;
    EXPECT_FALSE(session.monitor->isInactive());
    EXPECT_FALSE(session.monitor->locked());
    EXPECT_FALSE(session.monitor->unlockArmed());
}

TEST(SessionMonitorTest, ASecondStartFollowsNothingTwice) {
    SessionFixture session;
    session.monitor->start();
    EXPECT_EQ(session.events->watches, 1);
    // The one read is from the first start; the second returns at the started flag, before it
    // watches or reads.
    EXPECT_EQ(session.stateReads, 1);
}

}  // namespace
}  // namespace vorlith
