/*
 * Chains operations through their finish calls: the first request posts `startNext`, and each
 * finished operation calls it again directly until the queue is empty. `running_` stays true for
 * that whole chain, so a request made meanwhile only queues.
 */
#include "app/systemwallpaper/SerialOperations.h"

#include <utility>

namespace vorlith {

void SerialOperations::run(Operation operation) {
    ++pending_;
    queued_.push_back(std::move(operation));
    if (!running_) {
        running_ = true;
        scheduler_.post(lifetime_.wrap([this] { startNext(); }));
    }
}

void SerialOperations::startNext() {
    if (queued_.empty()) {
        running_ = false;
        // Taken out first, with `running_` already false, so a waiter may ask for new operations
        // or waits without changing the list being walked.
        auto waiters = std::move(idleWaiters_);
        idleWaiters_.clear();
        for (auto& waiter : waiters) waiter();
        return;
    }
    Operation operation = std::move(queued_.front());
    queued_.pop_front();
    operation(lifetime_.wrap([this] {
        --pending_;
        startNext();
    }));
}

void SerialOperations::whenFinished(std::function<void()> done) {
    if (pending_ == 0) return done();
    idleWaiters_.push_back(std::move(done));
}

}  // namespace vorlith
