#pragma once

#include "platform/runtime/Workers.h"

#include <deque>
#include <functional>
#include <mutex>

namespace vorlith::testing {

// Background work that runs only when a test says so, on the test's thread, in the order
// the real pool would start it (higher priority first).
class ManualWorkers final : public platform::Workers {
public:
    void submit(platform::TaskPriority priority, std::function<void()> work) override;

    std::size_t queued() const;
    // Runs queued work (and work it submits) until none is left; returns how much ran.
    std::size_t runAll();
    bool runNext();

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<platform::TaskPriority, std::function<void()>>> queue_;
};

}  // namespace vorlith::testing
