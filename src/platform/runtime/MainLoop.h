#pragma once

#include "platform/runtime/Scheduler.h"

#include <memory>

namespace vorlith::platform {

// The application's main loop on GLib's default main context, with delays measured on
// the continuous clock (a timerfd on CLOCK_BOOTTIME, so a timer due during a sleep fires
// on wake). Create it on the main thread; `run` returns after `quit`. Timers fire at their
// due time: the tolerance is accepted but not used.
class MainLoop final : public Scheduler {
public:
    MainLoop();
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void post(std::function<void()> task) override;
    [[nodiscard]] Timer after(Duration delay, std::function<void()> task, Duration tolerance = {}) override;
    const Clock& clock() const override;

    void run();
    // Makes `run` return once the current task has finished; tasks and timers still due stay
    // queued for the next `run`. A quit that comes while `run` is not running makes the next
    // `run` return at once, so that one sent from another thread just before it is not lost.
    // Safe from any thread.
    void quit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
