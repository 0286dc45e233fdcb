/*
 * Checks that `SerialWorkers` runs its pieces one by one in submission order, whatever the pool
 * beneath does. The pool holds at most one step of a queue, and finishing that step submits the
 * next, so each `runNext` on a hand-driven pool moves the queue on by one piece. That lets the
 * tests look at the state between pieces; the last test uses real threads instead. The queue keeps
 * a reference to its pool, so each test declares the pool first.
 */
#include "platform/runtime/SerialWorkers.h"

#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::ManualWorkers;

// Keeps the priority of every step handed to it, and runs them on request.
class RecordingWorkers final : public Workers {
public:
    void submit(TaskPriority priority, std::function<void()> work) override {
        priorities.push_back(priority);
        steps.push_back(std::move(work));
    }
    void runNext() {
        // Takes the step out before running it, because the step submits its successor into this
        // same deque. There must be a step queued.
        auto step = std::move(steps.front());
        steps.pop_front();
        step();
    }
    // Not trimmed as steps run, so it holds the whole history of submissions.
    std::vector<TaskPriority> priorities;
    std::deque<std::function<void()>> steps;
};

TEST(SerialWorkersTests, RunsOnePieceAtATimeInSubmissionOrder) {
    ManualWorkers pool;
    SerialWorkers queue(pool);
    std::string ran;
    queue.submit(TaskPriority::utility, [&] { ran += "a"; });
    queue.submit(TaskPriority::userInitiated, [&] { ran += "b"; });
    queue.submit(TaskPriority::utility, [&] { ran += "c"; });

    // Only the first piece is in the pool; the user-initiated one does not jump ahead.
    EXPECT_EQ(pool.queued(), 1u);
    ASSERT_TRUE(pool.runNext());
    EXPECT_EQ(ran, "a");
    EXPECT_EQ(pool.queued(), 1u);
    // The step for "c" enters the pool only when "b" finishes, so `runAll` also runs and counts
    // steps added while it works.
    EXPECT_EQ(pool.runAll(), 2u);
    EXPECT_EQ(ran, "abc");

    // A queue that ran dry starts again with the next submission.
    queue.submit(TaskPriority::utility, [&] { ran += "d"; });
    EXPECT_EQ(pool.runAll(), 1u);
    EXPECT_EQ(ran, "abcd");
}

TEST(SerialWorkersTests, EachStepRunsAtThePriorityOfItsPiece) {
    RecordingWorkers pool;
    SerialWorkers queue(pool);
    queue.submit(TaskPriority::utility, [] {});
    // Reaches the pool only when the first step ends, and then with its own priority, not that of
    // the step before it.
    queue.submit(TaskPriority::userInitiated, [] {});
    pool.runNext();
    pool.runNext();
    EXPECT_EQ(pool.priorities, (std::vector<TaskPriority>{TaskPriority::utility, TaskPriority::userInitiated}));
    EXPECT_TRUE(pool.steps.empty());
}

TEST(SerialWorkersTests, WorkSubmittedByAPieceRunsAfterThePiecesQueuedBeforeIt) {
    ManualWorkers pool;
    SerialWorkers queue(pool);
    std::string ran;
    queue.submit(TaskPriority::utility, [&] {
        ran += "a";
        // "b" is already queued when this runs, so "c" lands behind it. The queue is still
        // draining, so no second step is submitted.
        queue.submit(TaskPriority::utility, [&] { ran += "c"; });
    });
    queue.submit(TaskPriority::utility, [&] { ran += "b"; });
    pool.runAll();
    EXPECT_EQ(ran, "abc");
}

TEST(SerialWorkersTests, APieceThatThrowsDoesNotStallThePiecesBehindIt) {
    ManualWorkers pool;
    SerialWorkers queue(pool);
    bool secondRan = false;
    queue.submit(TaskPriority::utility, [] { throw std::runtime_error("broken"); });
    queue.submit(TaskPriority::utility, [&] { secondRan = true; });
    // The exception reaches the caller, but the next step is submitted while the stack unwinds, so
    // `runAll` still finds one.
    EXPECT_THROW(pool.runNext(), std::runtime_error);
    EXPECT_EQ(pool.runAll(), 1u);
    EXPECT_TRUE(secondRan);
}

TEST(SerialWorkersTests, QueuedWorkStillRunsAfterTheQueueIsGone) {
    ManualWorkers pool;
    std::string ran;
    {
        // When the queue goes, only the step for "a" is in the pool. That step shares ownership of
        // the pending pieces, and running it submits "b".
        SerialWorkers queue(pool);
        queue.submit(TaskPriority::utility, [&] { ran += "a"; });
        queue.submit(TaskPriority::utility, [&] { ran += "b"; });
    }
    pool.runAll();
    EXPECT_EQ(ran, "ab");
}

TEST(SerialWorkersTests, PiecesNeverOverlapOnARealPool) {
    constexpr int pieceCount = 300;
    WorkerPool pool(4);
    SerialWorkers queue(pool);
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::vector<int> order;  // touched only by the pieces, which never overlap
    std::promise<void> finished;
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> ranOnMainThread = false;

    for (int index = 0; index < pieceCount; ++index) {
        // Alternating priorities tempt the pool to reorder: without the queue, odd pieces could
        // overtake even ones.
        const auto priority = index % 2 ? TaskPriority::userInitiated : TaskPriority::utility;
        queue.submit(priority, [&, index] {
            // `fetch_add` returns the count before the addition: 0 for a piece running alone, 1 or
            // more if another has not finished.
            if (running.fetch_add(1) != 0) overlapped = true;
            if (std::this_thread::get_id() == mainThread) ranOnMainThread = true;
            order.push_back(index);
            running.fetch_sub(1);
            // Piece 299 is submitted last and so runs last. Waiting on its promise also makes the
            // writes to `order` visible to the test's thread, which reads it without a lock.
            if (index == pieceCount - 1) finished.set_value();
        });
    }
    ASSERT_EQ(finished.get_future().wait_for(20s), std::future_status::ready);

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(ranOnMainThread);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(pieceCount));
    for (int index = 0; index < pieceCount; ++index) EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
}

}  // namespace
}  // namespace vorlith::platform
