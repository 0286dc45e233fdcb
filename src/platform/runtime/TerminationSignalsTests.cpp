#include "platform/runtime/TerminationSignals.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace vorlith::platform {
namespace {

class TerminationSignalsTest : public ::testing::Test {
protected:
    // Blocked for the whole process from here on, as the application does at start: an
    // unblocked SIGTERM would end the test program.
    static void SetUpTestSuite() { TerminationSignals::block(); }

    // Iterates the default main context without blocking until `done` holds. The signals
    // are pending before this starts, so a bounded number of iterations suffices and a
    // lost signal fails the test instead of hanging it.
    static bool iterateUntil(const std::function<bool()>& done) {
        for (int iteration = 0; iteration < 1000 && !done(); ++iteration) g_main_context_iteration(nullptr, FALSE);
        return done();
    }

    std::vector<int> received;
};

struct SignalCase {
    int signalNumber;
    bool toWholeProcess;  // kill(getpid()) rather than raise()
};

TEST_F(TerminationSignalsTest, EachTerminationSignalReachesTheHandlerThroughTheMainLoop) {
    for (const SignalCase& signalCase : {
             SignalCase{SIGTERM, true},
             SignalCase{SIGINT, false},
             SignalCase{SIGHUP, false},
         }) {
        SCOPED_TRACE(signalCase.signalNumber);
        received.clear();
        TerminationSignals signals([this](int signalNumber) { received.push_back(signalNumber); });

        if (signalCase.toWholeProcess) {
            ASSERT_EQ(kill(getpid(), signalCase.signalNumber), 0);
        } else {
            ASSERT_EQ(raise(signalCase.signalNumber), 0);
        }
        EXPECT_TRUE(received.empty()) << "delivered before the loop ran";

        ASSERT_TRUE(iterateUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received, std::vector<int>{signalCase.signalNumber});
    }
}

TEST_F(TerminationSignalsTest, SignalsArrivingTogetherAreEachDelivered) {
    TerminationSignals signals([this](int signalNumber) { received.push_back(signalNumber); });
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGINT), 0);

    ASSERT_TRUE(iterateUntil([&] { return received.size() >= 3; }));
    std::ranges::sort(received);
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));
}

TEST_F(TerminationSignalsTest, TheHandlerMayDestroyTheWatcher) {
    // Quitting in answer to the first signal tears the watcher down; the one read with it
    // is not delivered to a watcher that no longer exists.
    std::unique_ptr<TerminationSignals> signals;
    signals = std::make_unique<TerminationSignals>([&](int signalNumber) {
        received.push_back(signalNumber);
        signals.reset();
    });
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_EQ(raise(SIGTERM), 0);

    ASSERT_TRUE(iterateUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{SIGINT});
    EXPECT_EQ(signals, nullptr);
}

}  // namespace
}  // namespace vorlith::platform
