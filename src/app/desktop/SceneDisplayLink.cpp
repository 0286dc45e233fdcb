/*
 * Drives a step callback from one-shot timers, each of which arms the next before it steps.
 * Pausing cancels the pending timer and resuming arms a new one; invalidating blocks any later
 * resume.
 */
#include "app/desktop/SceneDisplayLink.h"

#include <algorithm>
#include <chrono>

namespace vorlith {

SceneDisplayLink::SceneDisplayLink(platform::Scheduler& scheduler, std::function<void(double)> step)
    : scheduler_(scheduler), step_(std::move(step)) {}

void SceneDisplayLink::setPaused(bool paused) {
    if (paused == paused_ || invalid_) return;
    paused_ = paused;
    if (paused_)
        timer_.cancel();
    else
        schedule();
}

// A timer already pending keeps its old delay; the new rate counts from the next schedule(). NaN
// gives 1, as std::max then keeps its first argument.
void SceneDisplayLink::setFramesPerSecond(double framesPerSecond) { framesPerSecond_ = std::max(1.0, framesPerSecond); }

void SceneDisplayLink::invalidate() {
    invalid_ = true;
    paused_ = true;
    timer_.cancel();
}

double SceneDisplayLink::hostSeconds() const {
    return std::chrono::duration<double>(scheduler_.clock().hostNow().time_since_epoch()).count();
}

void SceneDisplayLink::schedule() {
    const double interval = 1.0 / framesPerSecond_;
    const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(interval));
    timer_ = scheduler_.after(delay, [this, interval] {
        if (paused_) return;
        // The next tick is scheduled first, so a step that pauses the link cancels it.
        schedule();
        step_(hostSeconds() + interval);
    });
}

}  // namespace vorlith
