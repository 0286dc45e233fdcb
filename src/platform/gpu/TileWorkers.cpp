/*
 * Spreads a batch of numbered items over a fixed set of threads. `run` publishes the batch under
 * `mutex_` and wakes the threads, and each `loop` claims items through the atomic `next_` until
 * none are left. The batch ends when `next_` is past the end and `running_` is 0, so no worker
 * still uses the caller's `work` or `cancelled` once `run` returns.
 */
#include "platform/gpu/TileWorkers.h"

namespace vorlith::platform::gpu {
namespace {

std::atomic<int> batchesCancelling{0};

}  // namespace

const std::atomic<int>& TileWorkers::cancelling() { return batchesCancelling; }

TileWorkers::TileWorkers(unsigned threadCount) {
    for (unsigned i = 0; i < std::max(1u, threadCount); ++i) {
        threads_.emplace_back([this](std::stop_token stop) { loop(stop); });
    }
}

TileWorkers::~TileWorkers() {
    // All threads are asked to stop before `clear` joins the first, so they wind down together.
    for (std::jthread& thread : threads_) thread.request_stop();
    changed_.notify_all();
    threads_.clear();
}

void TileWorkers::loop(std::stop_token stop) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::size_t)>* work = nullptr;
        std::atomic<int>* cancelled = nullptr;
        std::size_t count = 0;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [&] { return generation_ != seen; })) return;
            seen = generation_;
            // A worker that slept through a whole batch sees a new generation but no work, and
            // waits again.
            if (work_ == nullptr) continue;
            work = work_;
            cancelled = cancelled_;
            count = count_;
            ++running_;
        }
        for (;;) {
            const std::size_t item = next_.fetch_add(1);
            if (item >= count) break;
            if (cancelled->load(std::memory_order_relaxed) != 0) {
                // Without this `next_` could stay below `count` with no worker left to raise it,
                // and `run` would wait forever.
                next_.store(count);  // what is left is skipped
                break;
            }
            (*work)(item);
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        finished_.notify_all();
    }
}

bool TileWorkers::run(std::size_t count, const std::function<void(std::size_t)>& work,
                      std::chrono::steady_clock::time_point deadline, std::atomic<int>& cancelled) {
    if (count == 0) return true;
    std::lock_guard batch(batchMutex_);
    std::unique_lock lock(mutex_);
    work_ = &work;
    cancelled_ = &cancelled;
    count_ = count;
    next_.store(0);
    ++generation_;
    changed_.notify_all();
    bool inTime = true;
    // Done when every item was taken and no thread is still inside one. Threads that have
    // not woken yet take nothing once `next_` is past the end.
    const auto done = [&] { return next_.load() >= count_ && running_ == 0; };
    if (!finished_.wait_until(lock, deadline, done)) {
        inTime = false;
        // A counter, not a flag, because several TileWorkers may be cancelling at the same time.
        batchesCancelling.fetch_add(1);
        cancelled.store(1);
        finished_.wait(lock, done);
        batchesCancelling.fetch_sub(1);
    }
    // Late wakers must find no batch.
    work_ = nullptr;
    ++generation_;
    // Also false when `cancelled` was set by someone else before the deadline.
    return inTime && cancelled.load() == 0;
}

}  // namespace vorlith::platform::gpu
