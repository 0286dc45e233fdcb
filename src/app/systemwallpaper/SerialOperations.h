#pragma once

#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"

#include <deque>
#include <functional>
#include <vector>

namespace vorlith {

// Operations that must not overlap (a lock-screen selection's turning on and off), run one
// after another in the order asked for, the first on a later turn of the loop as a task
// would be. Each operation is handed the call that says it has finished. Main thread only.
class SerialOperations {
public:
    using Finished = std::function<void()>;
    using Operation = std::function<void(Finished)>;

    explicit SerialOperations(platform::Scheduler& scheduler) : scheduler_(scheduler) {}

    void run(Operation operation);
    // Operations asked for and not yet finished.
    int pending() const { return pending_; }
    // `done` once none is pending: at once when none is.
    void whenFinished(std::function<void()> done);

private:
    void startNext();

    platform::Scheduler& scheduler_;
    int pending_ = 0;
    bool running_ = false;
    std::deque<Operation> queued_;
    std::vector<std::function<void()>> idleWaiters_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
