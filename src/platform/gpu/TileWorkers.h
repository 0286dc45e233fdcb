#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith::platform::gpu {

// The threads a draw's vertices and screen tiles are spread over. One batch runs at a
// time; the caller waits for it (and watches its time limit) without taking part, so a
// stuck item can always be cancelled.
class TileWorkers {
public:
    explicit TileWorkers(unsigned threadCount);
    ~TileWorkers();
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }

    // Not zero while a batch of any TileWorkers of the process is being cancelled: work
    // that is cheaper to stop through one shared flag than through its own reads this,
    // then its batch's `cancelled`.
    static const std::atomic<int>& cancelling();

    // Runs work(i) for every i below `count`, items in any order and on any thread.
    // When `deadline` passes first it sets `cancelled` to 1, so that the items notice and
    // return, waits for the running ones, and answers false; items not started by then
    // are skipped.
    [[nodiscard]] bool run(std::size_t count, const std::function<void(std::size_t)>& work,
                           std::chrono::steady_clock::time_point deadline, std::atomic<int>& cancelled);

private:
    void loop(std::stop_token stop);

    std::mutex batchMutex_;  // one batch at a time
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::condition_variable finished_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::atomic<int>* cancelled_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t running_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace vorlith::platform::gpu
