#include "testing/ManualWorkers.h"

#include <algorithm>

namespace vorlith::testing {

void ManualWorkers::submit(platform::TaskPriority priority, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(priority, std::move(work));
}

std::size_t ManualWorkers::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t ManualWorkers::runAll() {
    std::size_t count = 0;
    while (runNext()) ++count;
    return count;
}

bool ManualWorkers::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        // As the pool takes it: the oldest user-initiated work, else the oldest of all.
        auto next = std::find_if(queue_.begin(), queue_.end(), [](const auto& entry) {
            return entry.first == platform::TaskPriority::userInitiated;
        });
        if (next == queue_.end()) next = queue_.begin();
        work = std::move(next->second);
        queue_.erase(next);
    }
    // Outside the lock, so that the work can submit more.
    work();
    return true;
}

}  // namespace vorlith::testing
