#pragma once

#include "platform/runtime/Clock.h"

#include <functional>
#include <memory>

namespace vorlith::platform {

// A delayed task scheduled on a `Scheduler`. Cancelling it, or destroying the handle,
// guarantees that the task does not run afterwards. Move-only; a default-constructed
// handle holds nothing.
class Timer {
public:
    struct State;

    Timer() = default;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    // True while the task is scheduled and has neither run nor been cancelled.
    bool isPending() const;

private:
    std::shared_ptr<State> state_;
};

// Shared between a `Timer` and the scheduler that runs it.
struct Timer::State {
    bool cancelled = false;
    bool fired = false;
};

// The main thread's run loop as the application's code sees it. Everything that touches
// the model, views or renderers runs on the main thread; other threads hand work back
// through `post`.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `task` on the main thread soon, after tasks posted before it. Safe to call from
    // any thread.
    virtual void post(std::function<void()> task) = 0;

    // Runs `task` on the main thread once `delay` has passed on the continuous clock.
    // `tolerance` lets the system fire up to that much later to save power. Main thread
    // only; destroying the returned handle cancels the task.
    [[nodiscard]] virtual Timer after(Duration delay, std::function<void()> task, Duration tolerance = {}) = 0;

    // The clocks this scheduler measures its delays on.
    virtual const Clock& clock() const = 0;
};

}  // namespace vorlith::platform
