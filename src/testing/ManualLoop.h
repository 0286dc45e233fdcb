#pragma once

#include "platform/runtime/Scheduler.h"
#include "testing/FakeClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlith::testing {

// A main loop for tests: posted tasks and timers run only when the test says so, and
// timers are due on a `FakeClock`.
class ManualLoop final : public platform::Scheduler {
public:
    struct PendingTimer {
        platform::ContinuousInstant due;
        platform::Duration delay;
        platform::Duration tolerance;
    };

    ManualLoop();
    explicit ManualLoop(FakeClock& clock);
    ~ManualLoop() override;

    void post(std::function<void()> task) override;  // any thread
    [[nodiscard]] platform::Timer after(platform::Duration delay, std::function<void()> task,
                                        platform::Duration tolerance = {}) override;
    const platform::Clock& clock() const override { return *clock_; }
    FakeClock& fakeClock() { return *clock_; }

    // Runs posted tasks (and the tasks they post) until none is left. Returns how many ran.
    std::size_t runUntilIdle();

    // Moves the clock forward by `duration`, firing each timer that falls due on the way
    // at its due time, in due order (equal dues in the order they were scheduled), and
    // running posted tasks after each.
    void advance(platform::Duration duration);

    // Moves the clock to the next timer's due time (unless it is already past it), fires it
    // and runs the tasks posted so far. False when none is pending.
    bool fireNextTimer();

    // Waits on the real clock, running posted tasks as they arrive, until `done` holds or
    // `timeout` passes; for results that real threads post back. Returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // The timers scheduled and neither fired nor cancelled, in due order.
    std::vector<PendingTimer> pendingTimers() const;

private:
    struct Entry;
    bool runOnePosted();
    // Removes and returns the first pending timer if it is due by `limit`.
    std::shared_ptr<Entry> takeTimerDueBy(platform::ContinuousInstant limit);
    void fire(Entry& timer);

    std::unique_ptr<FakeClock> ownedClock_;
    FakeClock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::shared_ptr<Entry>> timers_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace vorlith::testing
