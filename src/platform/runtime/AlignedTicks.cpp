#include "platform/runtime/AlignedTicks.h"

namespace vorlith::platform {

AlignedTicks::AlignedTicks(Scheduler& scheduler, Duration interval, std::function<void()> tick)
    : scheduler_(scheduler), interval_(interval), tick_(std::move(tick)) {
    schedule();
}

Duration AlignedTicks::untilNext(ContinuousInstant now, Duration interval) {
    if (interval <= Duration::zero()) return Duration::zero();
    const Duration since = now.time_since_epoch() % interval;
    return interval - since;
}

void AlignedTicks::schedule() {
    // The timer is a member, so it cannot outlive this object and run on a dead one.
    timer_ = scheduler_.after(untilNext(scheduler_.clock().continuousNow(), interval_), [this] {
        schedule();
        tick_();
    });
}

}  // namespace vorlith::platform
