#pragma once

#include "platform/runtime/Workers.h"

#include <functional>
#include <memory>

namespace vorlith::platform {

// A serial queue over a pool: work submitted here runs one piece at a time, in the order
// it was submitted, each piece on some thread of the underlying `Workers` at the priority
// it was submitted with. Work that must never overlap (writes of one file) goes through
// one of these instead of holding a lock on a pool thread.
//
// Destroying the queue does not cancel it: work already submitted still runs, one piece
// after the other, while the underlying `Workers` keeps running work.
class SerialWorkers final : public Workers {
public:
    explicit SerialWorkers(Workers& workers);
    ~SerialWorkers() override;
    SerialWorkers(const SerialWorkers&) = delete;
    SerialWorkers& operator=(const SerialWorkers&) = delete;

    void submit(TaskPriority priority, std::function<void()> work) override;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}  // namespace vorlith::platform
