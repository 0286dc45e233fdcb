/*
 * Exercises `runInBackground` and the two kinds of workers. The `runInBackground` tests use real
 * pool threads and a loop driven by the test's own thread: work runs on the pool, its result is
 * posted to the loop, and `runUntil` runs the completion. The other tests check the order in which
 * queued work starts and what destroying a pool does. Where a test has both, the loop is declared
 * before the pool, so the pool joins its threads while the loop still exists.
 */
#include "platform/runtime/Workers.h"

#include "platform/base/Error.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::ManualLoop;
using testing::ManualWorkers;

// Generous bounds for waiting on real threads: reaching one fails the test instead of
// hanging it.
constexpr auto waitBound = 20s;

TEST(RunInBackgroundTest, TheResultReachesTheCompletionOnTheMainThread) {
    ManualLoop loop;
    WorkerPool pool;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id completionThread;
    std::optional<int> value;

    runInBackground(
        pool, loop, TaskPriority::utility,
        [&] {
            workThread = std::this_thread::get_id();
            return 6 * 7;
        },
        [&](BackgroundResult<int>& result) {
            completionThread = std::this_thread::get_id();
            value = result.value();
        });
    // An assertion rather than an expectation, because `value` is dereferenced below.
    ASSERT_TRUE(loop.runUntil([&] { return value.has_value(); }));

    EXPECT_EQ(*value, 42);
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(completionThread, mainThread);
}

TEST(RunInBackgroundTest, VoidWorkReportsCompletion) {
    ManualLoop loop;
    WorkerPool pool;
    // Atomic because the worker writes it and the test thread reads it.
    std::atomic<bool> workRan = false;
    std::optional<bool> succeeded;

    runInBackground(
        pool, loop, TaskPriority::userInitiated, [&] { workRan = true; },
        [&](BackgroundResult<void>& result) {
            // Returns nothing on success but would rethrow a failure, so `succeeded` is set only
            // when the work did not throw.
            result.value();
            succeeded = result.hasValue();
        });
    ASSERT_TRUE(loop.runUntil([&] { return succeeded.has_value(); }));

    EXPECT_TRUE(workRan);
    EXPECT_TRUE(*succeeded);
}

// The exception that work throws reaches the completion, whether the work returns a value
// or not.
template <typename Result>
void expectErrorReachesCompletion() {
    ManualLoop loop;
    WorkerPool pool;
    std::optional<std::string> message;
    // Starts as true, so the false expected below can only come from the completion.
    bool hadValue = true;

    // The explicit return type matters: the body only throws, so it would be deduced as void and
    // the int case would test the void specialisation instead.
    runInBackground(
        pool, loop, TaskPriority::utility, []() -> Result { throw Error("the archive ends inside an entry"); },
        [&](BackgroundResult<Result>& result) {
            hadValue = result.hasValue();
            EXPECT_TRUE(result.error());
            try {
                // Rethrows the stored exception with its type kept, so the handler for `Error`
                // catches it. Had it returned, the text set next would end the wait and fail the
                // comparison at once.
                result.value();
                message = "value() did not throw";
            } catch (const Error& error) {
                message = error.what();
            }
        });
    ASSERT_TRUE(loop.runUntil([&] { return message.has_value(); }));

    EXPECT_FALSE(hadValue);
    EXPECT_EQ(*message, "the archive ends inside an entry");
}

TEST(RunInBackgroundTest, AnExceptionFromValueWorkReachesTheCompletionAsAnError) {
    expectErrorReachesCompletion<int>();
}

TEST(RunInBackgroundTest, AnExceptionFromVoidWorkReachesTheCompletionAsAnError) {
    expectErrorReachesCompletion<void>();
}

// Records, when destroyed, the thread that destroyed it.
class DestructionProbe {
public:
    // Keeps a reference, so the variable must outlive the probe.
    explicit DestructionProbe(std::thread::id& destroyedOn) : destroyedOn_(destroyedOn) {}
    // Without copies, one probe makes one record, however often the pointer that owns it is moved.
    DestructionProbe(const DestructionProbe&) = delete;
    DestructionProbe& operator=(const DestructionProbe&) = delete;
    ~DestructionProbe() { destroyedOn_ = std::this_thread::get_id(); }

private:
    std::thread::id& destroyedOn_;
};

// The `unique_ptr` captures make both callables move-only. Moving them into the shared job leaves
// null pointers behind, so a probe dies only with its final owner: the work when the worker resets
// it, before posting, and the completion with the posted block that holds the last reference to
// the job.
TEST(RunInBackgroundTest, MoveOnlyPartsAreReleasedOnTheThreadThatUsedThem) {
    ManualLoop loop;
    WorkerPool pool;
    std::thread::id workThread;
    std::thread::id workReleasedOn;
    std::thread::id completionReleasedOn;
    std::unique_ptr<std::string> received;

    runInBackground(
        pool, loop, TaskPriority::utility,
        [&, probe = std::make_unique<DestructionProbe>(workReleasedOn)] {
            workThread = std::this_thread::get_id();
            return std::make_unique<std::string>("frame");
        },
        [&, probe = std::make_unique<DestructionProbe>(completionReleasedOn)](
            BackgroundResult<std::unique_ptr<std::string>>& result) { received = std::move(result.value()); });
    ASSERT_TRUE(loop.runUntil([&] { return received != nullptr; }));

    EXPECT_EQ(*received, "frame");
    EXPECT_EQ(workReleasedOn, workThread);
    EXPECT_EQ(completionReleasedOn, std::this_thread::get_id());
}

TEST(ManualWorkersTest, UserInitiatedWorkStartsBeforeUtilityWorkQueuedWithIt) {
    ManualWorkers workers;
    std::vector<std::string> order;
    // `name` is copied into the closure because the parameter is gone by the time the work runs.
    auto record = [&](std::string name) { return [&order, name] { order.push_back(name); }; };

    workers.submit(TaskPriority::utility, record("scan"));
    workers.submit(TaskPriority::userInitiated, record("import"));
    workers.submit(TaskPriority::utility, record("clean up"));
    // Work queued from inside running work still obeys the priorities: "thumbnail" overtakes the
    // waiting "scan" and "clean up", while "measure" joins the end of the utility queue.
    workers.submit(TaskPriority::userInitiated, [&] {
        order.push_back("preview");
        workers.submit(TaskPriority::utility, record("measure"));
        workers.submit(TaskPriority::userInitiated, record("thumbnail"));
    });
    EXPECT_EQ(workers.queued(), 4u);

    // The four queued above plus the two that "preview" submits.
    EXPECT_EQ(workers.runAll(), 6u);
    EXPECT_EQ(order, (std::vector<std::string>{"import", "preview", "thumbnail", "scan", "clean up", "measure"}));
    EXPECT_FALSE(workers.runNext());
}

TEST(WorkerPoolTest, UserInitiatedWorkStartsBeforeUtilityWorkQueuedWithIt) {
    ManualLoop loop;
    std::binary_semaphore started(0);
    std::binary_semaphore release(0);
    std::vector<std::string> order;
    // One thread, so that work is started strictly one after another. Declared last, so it is
    // joined before the semaphores and `order` are destroyed.
    WorkerPool pool(1);

    // Holds the only thread while the rest is queued.
    pool.submit(TaskPriority::utility, [&] {
        started.release();
        (void)release.try_acquire_for(waitBound);
    });
    // The holder must be running before more is queued: it is utility work itself, so "import"
    // could otherwise be taken ahead of it.
    ASSERT_TRUE(started.try_acquire_for(waitBound));
    const std::vector<std::pair<TaskPriority, std::string>> queued = {
        {TaskPriority::utility, "scan"},
        {TaskPriority::userInitiated, "import"},
        {TaskPriority::utility, "clean up"},
        {TaskPriority::userInitiated, "preview"},
    };
    for (const auto& work : queued) {
        // Each piece posts its name instead of appending it, so `order` is touched only on the
        // thread that runs the loop.
        pool.submit(work.first,
                    [&loop, &order, name = work.second] { loop.post([&order, name] { order.push_back(name); }); });
    }
    release.release();
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 4; }));

    EXPECT_EQ(order, (std::vector<std::string>{"import", "preview", "scan", "clean up"}));
}

// Lets the blocked work below go once it is destroyed.
class ReleaseOnDestruction {
public:
    explicit ReleaseOnDestruction(std::binary_semaphore& release) : release_(release) {}
    // A copy would release a second time, and a binary semaphore must not be raised above one.
    ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
    ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;
    ~ReleaseOnDestruction() { release_.release(); }

private:
    std::binary_semaphore& release_;
};

TEST(WorkerPoolTest, DestructionWaitsForRunningWorkAndDropsQueuedWork) {
    std::binary_semaphore started(0);
    std::binary_semaphore release(0);
    std::atomic<bool> runningWorkFinished = false;
    std::atomic<bool> queuedWorkRan = false;
    {
        WorkerPool pool(1);
        pool.submit(TaskPriority::utility, [&] {
            started.release();
            (void)release.try_acquire_for(waitBound);
            runningWorkFinished = true;
        });
        ASSERT_TRUE(started.try_acquire_for(waitBound));
        // The running work is let go only when the pool drops this queued work: had the pool
        // started it instead, the running work would wait out its bound and this one would run.
        auto releaser = std::make_shared<ReleaseOnDestruction>(release);
        // Shared because `std::function` needs a copyable closure and `ReleaseOnDestruction` is
        // not copyable.
        pool.submit(TaskPriority::userInitiated, [&queuedWorkRan, releaser] { queuedWorkRan = true; });
        // Leaves the queued closure as the last owner. The pool's destructor then clears its
        // queues, which releases the semaphore, and only afterwards joins the thread that was
        // waiting for it.
        releaser.reset();
    }
    // Can be checked without waiting, since the pool's destructor has joined its thread by the end
    // of the block.
    EXPECT_TRUE(runningWorkFinished);
    EXPECT_FALSE(queuedWorkRan);
}

}  // namespace
}  // namespace vorlith::platform
