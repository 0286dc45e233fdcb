#pragma once

#include "platform/runtime/Scheduler.h"

#include <functional>
#include <mutex>

namespace vorlith::platform {

// Hands work from other threads to a scheduler until its owner closes it. Work that outlives
// the main-thread object that started it (a frame still on a device's queue, a decode still
// running) posts through a shared gate, and the owner closes the gate when it stops: the
// posts after that are dropped and never reach a scheduler that may be gone by then. A post
// under way when `close` is called finishes first.
class PostGate {
public:
    explicit PostGate(Scheduler& scheduler) : scheduler_(&scheduler) {}
    PostGate(const PostGate&) = delete;
    PostGate& operator=(const PostGate&) = delete;

    // Any thread.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (scheduler_) scheduler_->post(std::move(task));
    }

    void close() {
        std::lock_guard lock(mutex_);
        scheduler_ = nullptr;
    }

private:
    std::mutex mutex_;
    Scheduler* scheduler_;
};

}  // namespace vorlith::platform
