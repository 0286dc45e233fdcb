#include "platform/runtime/SerialWorkers.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlith::platform {

// Shared with the step handed to the pool, so that queued work outlives the queue object.
struct SerialWorkers::Queue : std::enable_shared_from_this<Queue> {
    explicit Queue(Workers& pool) : workers(pool) {}

    struct Piece {
        TaskPriority priority;
        std::function<void()> work;
    };

    Workers& workers;
    std::mutex mutex;
    std::deque<Piece> pieces;
    // True from the moment a step is due in the pool until the queue is found empty; at
    // most one step is ever in the pool, which is what keeps the work serial.
    bool draining = false;

    // Hands the pool the step that runs the first piece. Called without `mutex` held, so a
    // pool that runs work at once cannot deadlock on it.
    void schedule(TaskPriority priority) {
        workers.submit(priority, [queue = shared_from_this()] { queue->runFirst(); });
    }

    // The priority of the piece to run next, or none when the queue ran dry (and stops).
    std::optional<TaskPriority> nextPriority() {
        std::lock_guard lock(mutex);
        if (pieces.empty()) {
            draining = false;
            return std::nullopt;
        }
        return pieces.front().priority;
    }

    void runFirst() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            work = std::move(pieces.front().work);
            pieces.pop_front();
        }
        // Runs on every way out, so a piece that throws does not stall the pieces behind it.
        struct Next {
            Queue& queue;
            ~Next() {
                if (auto priority = queue.nextPriority()) queue.schedule(*priority);
            }
        } next{*this};
        work();
        // Whatever the work captured is released on this thread, before the next piece starts.
        work = nullptr;
    }
};

SerialWorkers::SerialWorkers(Workers& workers) : queue_(std::make_shared<Queue>(workers)) {}

SerialWorkers::~SerialWorkers() = default;

void SerialWorkers::submit(TaskPriority priority, std::function<void()> work) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->pieces.push_back({priority, std::move(work)});
        if (queue_->draining) return;
        queue_->draining = true;
    }
    queue_->schedule(priority);
}

}  // namespace vorlith::platform
