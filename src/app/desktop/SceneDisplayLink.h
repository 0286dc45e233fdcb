#pragma once

#include "platform/runtime/Scheduler.h"

#include <functional>

namespace vorlith {

// Ticks a live scene at its frame rate on the main thread, as a display link does: each
// tick hands the host-clock time (seconds) its frame is meant for, one interval ahead.
// Made paused; a paused link schedules nothing. Main thread only.
class SceneDisplayLink {
public:
    SceneDisplayLink(platform::Scheduler& scheduler, std::function<void(double targetTime)> step);
    SceneDisplayLink(const SceneDisplayLink&) = delete;
    SceneDisplayLink& operator=(const SceneDisplayLink&) = delete;

    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    // The rate it ticks at; at least 1.
    void setFramesPerSecond(double framesPerSecond);
    double framesPerSecond() const { return framesPerSecond_; }
    // Stops it for good.
    void invalidate();

private:
    void schedule();
    double hostSeconds() const;

    platform::Scheduler& scheduler_;
    std::function<void(double)> step_;
    double framesPerSecond_ = 30;
    bool paused_ = true;
    bool invalid_ = false;
    platform::Timer timer_;
};

}  // namespace vorlith
