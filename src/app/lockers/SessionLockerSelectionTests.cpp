#include "app/lockers/SessionLockerSelection.h"

#include "app/model/services/FakeLockScreenSelection.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlith {
namespace {

using testing::FakeLockScreenSelection;
using Status = LockScreenSelectionService::Status;

// A session whose running locker the test sets, and the selections made for it.
struct Session {
    std::optional<ScreenLocker> running;
    std::vector<FakeLockScreenSelection*> made;

    SessionLockerSelection::Setup setup() {
        return {
            .lookUp = [this] { return running; },
            .make =
                [this](ScreenLocker locker) {
                    auto selection = std::make_unique<FakeLockScreenSelection>();
                    selection->locker = std::string(screenLockerName(locker));
                    made.push_back(selection.get());
                    return selection;
                },
            .whyNone = [] { return std::string("XScreenSaver does not run"); },
        };
    }
};

TEST(SessionLockerSelectionTests, TheLockerFollowsWhatRunsAtTheNextLookWhileTheModeIsOffAndIdle) {
    Session session;
    SessionLockerSelection selection(session.setup());
    int changes = 0;
    selection.onChange = [&] { ++changes; };
    // Vorlith starts before the person's XScreenSaver, with the mode on from before.
    selection.start(true);
    EXPECT_EQ(selection.unavailableReason(), "XScreenSaver does not run");
    EXPECT_EQ(selection.lockerName(), "");
    EXPECT_EQ(selection.status(), Status(LockScreenSelectionService::Off{}));
    selection.lookAgain();
    EXPECT_EQ(changes, 0) << "nothing runs yet";

    session.running = ScreenLocker::xscreensaver;
    selection.lookAgain();
    ASSERT_EQ(session.made.size(), 1u);
    EXPECT_EQ(selection.lockerName(), "XScreenSaver");
    EXPECT_EQ(selection.unavailableReason(), std::nullopt);
    EXPECT_EQ(session.made[0]->starts, std::vector<bool>{true}) << "started as the mode was";
    EXPECT_EQ(changes, 1);
    session.made[0]->currentStatus = LockScreenSelectionService::Active{};
    session.made[0]->onChange();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(selection.status(), Status(LockScreenSelectionService::Active{}));

    // While on, and while its last edit runs, the mode stays with its locker.
    session.running = ScreenLocker::xsecurelock;
    selection.lookAgain();
    EXPECT_EQ(session.made.size(), 1u);
    selection.turnOff();
    EXPECT_EQ(session.made[0]->turnOffs, 1);
    session.made[0]->currentStatus = LockScreenSelectionService::Off{};
    session.made[0]->pendingOperations = 1;
    selection.lookAgain();
    EXPECT_EQ(session.made.size(), 1u);
    EXPECT_EQ(selection.pending(), 1);

    // Off and idle: the locker that runs now.
    session.made[0]->finishOperations();
    selection.lookAgain();
    ASSERT_EQ(session.made.size(), 2u);
    EXPECT_EQ(selection.lockerName(), "xsecurelock");
    EXPECT_EQ(session.made[1]->starts, std::vector<bool>{false});
    EXPECT_EQ(changes, 3);

    // Turning the mode on looks first.
    session.running = ScreenLocker::xscreensaver;
    selection.turnOn();
    ASSERT_EQ(session.made.size(), 3u);
    EXPECT_EQ(session.made[2]->turnOns, 1);
    int yields = 0;
    selection.onYield = [&] { ++yields; };
    session.made[2]->onYield();
    EXPECT_EQ(yields, 1);

    // Nothing running any more, the mode off: not available, and saying why.
    session.made[2]->currentStatus = LockScreenSelectionService::Off{};
    session.running = std::nullopt;
    selection.lookAgain();
    EXPECT_EQ(selection.unavailableReason(), "XScreenSaver does not run");
    bool finished = false;
    selection.whenOperationsFinish([&] { finished = true; });
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vorlith
