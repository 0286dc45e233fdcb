#pragma once

#include "platform/runtime/Scheduler.h"

#include <functional>

namespace vorlith::platform {

// Runs `tick` every `interval` on the main thread, at whole multiples of the interval on
// the continuous clock. Every aligned tick of the process whose interval divides another's
// therefore falls due at the same instant and shares one wake-up: a 2-second and a 10-second
// poll wake the process 30 times a minute, not 36. Stops when destroyed.
class AlignedTicks {
public:
    AlignedTicks(Scheduler& scheduler, Duration interval, std::function<void()> tick);
    AlignedTicks(const AlignedTicks&) = delete;
    AlignedTicks& operator=(const AlignedTicks&) = delete;

    Duration interval() const { return interval_; }

    // The wait from `now` to the next multiple of `interval`, never zero.
    static Duration untilNext(ContinuousInstant now, Duration interval);

private:
    void schedule();

    Scheduler& scheduler_;
    Duration interval_;
    std::function<void()> tick_;
    Timer timer_;
};

}  // namespace vorlith::platform
