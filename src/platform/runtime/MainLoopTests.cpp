#include "platform/runtime/MainLoop.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

class MainLoopTest : public ::testing::Test {
protected:
    // Runs the loop until something quits it. A watchdog thread quits it after a generous
    // bound, so that a lost task or timer fails the test instead of hanging it.
    void runLoop() {
        std::mutex mutex;
        std::condition_variable finishedChanged;
        bool finished = false;
        bool timedOut = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finishedChanged.wait_for(lock, 20s, [&] { return finished; })) {
                timedOut = true;
                loop.quit();
            }
        });
        loop.run();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finishedChanged.notify_one();
        watchdog.join();
        EXPECT_FALSE(timedOut) << "the loop was not quit";
    }

    // A task that records `name` when it runs.
    std::function<void()> record(std::string name) {
        return [this, name] { ran.push_back(name); };
    }

    MainLoop loop;
    std::vector<std::string> ran;
};

TEST_F(MainLoopTest, PostsFromAnotherThreadRunInOrderOnTheLoopThread) {
    constexpr int taskCount = 500;
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnLoopThread = true;

    std::thread poster([&] {
        for (int index = 0; index < taskCount; ++index) {
            loop.post([&, index] {
                order.push_back(index);
                allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
            });
        }
        loop.post([&] { loop.quit(); });
    });
    runLoop();
    poster.join();

    std::vector<int> expected(taskCount);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(allOnLoopThread);
}

TEST_F(MainLoopTest, TasksPostedByATaskRunAfterThoseAlreadyQueued) {
    loop.post([&] {
        ran.push_back("first");
        loop.post(record("posted by first"));
        loop.post([&] { loop.quit(); });
    });
    loop.post(record("second"));
    runLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

// A task that runs a loop of its own, as a modal panel does, still lets the tasks posted
// meanwhile run, in order; the outer run takes up what is left without running any twice.
TEST_F(MainLoopTest, TasksPostedWhileATaskRunsALoopOfItsOwnRunInsideIt) {
    loop.post([&] {
        ran.push_back("panel opens");
        bool answered = false;
        loop.post(record("posted while open"));
        loop.post([&] { answered = true; });
        GMainLoop* panel = g_main_loop_new(nullptr, FALSE);
        loop.post([panel] { g_main_loop_quit(panel); });
        // Ends the panel's loop should its quit never run, so that the test fails, not hangs.
        GSource* guard = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            guard,
            [](gpointer panelLoop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(panelLoop));
                return G_SOURCE_REMOVE;
            },
            panel, nullptr);
        g_source_attach(guard, nullptr);
        g_main_loop_run(panel);
        g_source_destroy(guard);
        g_source_unref(guard);
        g_main_loop_unref(panel);
        ran.push_back(answered ? "panel closes after its answer" : "panel closes unanswered");
        loop.post([&] { loop.quit(); });
    });
    loop.post(record("queued before"));
    runLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"panel opens", "queued before", "posted while open",
                                             "panel closes after its answer"}));
}

TEST_F(MainLoopTest, QuitLetsTheCurrentTaskFinishAndLeavesTheRestQueued) {
    loop.post([&] {
        loop.quit();
        ran.push_back("quitting");
    });
    loop.post(record("after quit"));
    runLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"quitting"}));

    loop.post([&] { loop.quit(); });
    runLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"quitting", "after quit"}));
}

TEST_F(MainLoopTest, QuitFromAnotherThreadEndsRun) {
    // Whether the quit lands before or during `run`, `run` returns, and what was not due yet
    // stays queued for the next run.
    Timer later = loop.after(1h, record("later"));
    std::thread quitter([&] { loop.quit(); });
    runLoop();
    quitter.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(later.isPending());

    loop.post([&] {
        ran.push_back("next run");
        loop.quit();
    });
    runLoop();
    EXPECT_EQ(ran, (std::vector<std::string>{"next run"}));
}

TEST_F(MainLoopTest, TimersFireInDueOrder) {
    std::vector<Timer> timers;
    // Armed first, so each later timer must re-arm the loop's wake-up for itself.
    timers.push_back(loop.after(1h, record("far")));
    // Due times count from the call, so timers scheduled later but due earlier are spaced
    // far apart: a loaded machine that stalls between two calls must not reorder them.
    timers.push_back(loop.after(600ms, record("600ms")));
    timers.push_back(loop.after(300ms, record("300ms")));
    timers.push_back(loop.after(0ms, record("now")));
    timers.push_back(loop.after(-5ms, record("negative")));
    // Scheduled last with the longest delay, so it is due last however long the calls took.
    timers.push_back(loop.after(900ms, [&] { loop.quit(); }));
    runLoop();

    // A negative delay counts as none, so that timer is due after the one scheduled before it.
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "negative", "300ms", "600ms"}));
    EXPECT_TRUE(timers[0].isPending());
    for (std::size_t index = 1; index < timers.size(); ++index) EXPECT_FALSE(timers[index].isPending());
}

TEST_F(MainLoopTest, CancelledReleasedAndReplacedTimersNeverFire) {
    Timer cancelled = loop.after(1ms, record("cancelled"));
    EXPECT_TRUE(cancelled.isPending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());

    { Timer released = loop.after(1ms, record("released")); }

    Timer replaced = loop.after(1ms, record("replaced"));
    replaced = loop.after(2ms, record("replacement"));
    EXPECT_TRUE(replaced.isPending());

    Timer end = loop.after(4ms, [&] { loop.quit(); });
    runLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"replacement"}));
    EXPECT_FALSE(replaced.isPending());
}

TEST_F(MainLoopTest, ATimerCallbackCanCancelAndScheduleOtherTimers) {
    Timer victim;
    Timer chained;
    Timer first = loop.after(0ms, [&] {
        ran.push_back("first");
        victim.cancel();
        chained = loop.after(1ms, [&] {
            ran.push_back("chained");
            loop.quit();
        });
    });
    // Due just after the first, so the two are often due in the same wake.
    victim = loop.after(0ms, record("victim"));
    runLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"first", "chained"}));
}

TEST_F(MainLoopTest, ManyCancelledTimersLeaveTheLiveOnesIntact) {
    // Enough scheduling and cancelling to make the queue sweep its cancelled entries.
    std::vector<Timer> kept;
    for (int index = 0; index < 300; ++index) {
        Timer timer = loop.after(std::chrono::hours(1), record("cancelled"));
        if (index % 100 == 0)
            kept.push_back(loop.after(std::chrono::milliseconds(index / 100), record(std::to_string(index))));
    }
    Timer end = loop.after(5ms, [&] { loop.quit(); });
    runLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"0", "100", "200"}));
}

}  // namespace
}  // namespace vorlith::platform
