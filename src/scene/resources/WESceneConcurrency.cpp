/*
 * Spreads indexed work over a shared pool by letting the caller and its helpers draw indices from
 * one atomic counter until none is left.
 */
#include "scene/resources/WESceneConcurrency.h"

#include "platform/runtime/Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlith {
namespace {

// hardware_concurrency() may return 0 when the count is unknown.
unsigned poolSize() { return std::max(2U, std::thread::hardware_concurrency()); }

platform::WorkerPool& scenePool() {
    static platform::WorkerPool pool(poolSize());
    return pool;
}

// Shared with the helpers, which may start after the caller has returned: they then find
// no index left and touch nothing but this state.
struct Progress {
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    const std::function<void(std::size_t)>* work = nullptr;

    void runAll() {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            (*work)(index);
            // Counting under the mutex keeps the waiting caller from missing the last
            // notification.
            std::lock_guard lock(mutex);
            if (++done == count) finished.notify_all();
        }
    }
};

}  // namespace

void concurrentPerform(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    auto progress = std::make_shared<Progress>();
    progress->count = count;
    progress->work = &work;
    // The caller is the remaining worker, so a count of 1 submits no helper. A count of 0 has
    // returned above; here it would wrap round.
    const std::size_t helpers = std::min<std::size_t>(count, poolSize()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
        scenePool().submit(platform::TaskPriority::userInitiated, [progress] { progress->runAll(); });
    }
    progress->runAll();
    // `work` belongs to the caller, so returning before the last call ends would leave helpers a
    // dangling pointer.
    std::unique_lock lock(progress->mutex);
    progress->finished.wait(lock, [&] { return progress->done == progress->count; });
}

}  // namespace vorlith
