/*
 * Runs tasks and timers by hand on the calling thread, with timers measured on a fake clock. Any
 * thread may post, so the task queue is guarded by `mutex_`; the timers have no lock and belong to
 * the test's thread. `advance` and `fireNextTimer` both take the first due timer, move the clock
 * to it, run it and then drain the posted tasks.
 */
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <tuple>

namespace vorlith::testing {

namespace {

// More timers than this firing in one `advance` means a timer that keeps rescheduling
// itself with no delay: fail the test instead of hanging it.
constexpr std::size_t maximumTimersPerAdvance = 100'000;

}  // namespace

struct ManualLoop::Entry {
    platform::ContinuousInstant due;
    platform::Duration delay;
    platform::Duration tolerance;
    std::uint64_t sequence;
    std::shared_ptr<platform::Timer::State> state;
    std::function<void()> task;
};

ManualLoop::ManualLoop() : ownedClock_(std::make_unique<FakeClock>()), clock_(ownedClock_.get()) {}

// The clock is borrowed and must outlive the loop.
ManualLoop::ManualLoop(FakeClock& clock) : clock_(&clock) {}

ManualLoop::~ManualLoop() = default;

void ManualLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

// A negative delay is due at once, though `pendingTimers` reports it as given. The returned timer
// and the entry share one state, through which a cancellation reaches the loop.
platform::Timer ManualLoop::after(platform::Duration delay, std::function<void()> task, platform::Duration tolerance) {
    auto state = std::make_shared<platform::Timer::State>();
    auto entry = std::make_shared<Entry>(Entry{clock_->continuousNow() + std::max(delay, platform::Duration::zero()),
                                               delay, tolerance, nextSequence_++, state, std::move(task)});
    // Kept sorted by due time, then by scheduling order.
    auto position = std::upper_bound(timers_.begin(), timers_.end(), entry, [](const auto& left, const auto& right) {
        return std::tie(left->due, left->sequence) < std::tie(right->due, right->sequence);
    });
    timers_.insert(position, std::move(entry));
    return platform::Timer(std::move(state));
}

bool ManualLoop::runOnePosted() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Runs unlocked, because the task may post and so take the same mutex.
    task();
    return true;
}

std::size_t ManualLoop::runUntilIdle() {
    std::size_t count = 0;
    while (runOnePosted()) ++count;
    return count;
}

std::shared_ptr<ManualLoop::Entry> ManualLoop::takeTimerDueBy(platform::ContinuousInstant limit) {
    // Cancelled timers are dropped first, so the front is one that may fire.
    std::erase_if(timers_, [](const auto& entry) { return entry->state->cancelled; });
    if (timers_.empty() || timers_.front()->due > limit) return nullptr;
    auto entry = std::move(timers_.front());
    timers_.erase(timers_.begin());
    return entry;
}

void ManualLoop::fire(Entry& timer) {
    const auto now = clock_->continuousNow();
    // An overdue timer fires at the present time; the clock is not turned back.
    if (timer.due > now) clock_->advance(timer.due - now);
    timer.state->fired = true;
    timer.task();
}

void ManualLoop::advance(platform::Duration duration) {
    assert(duration >= platform::Duration::zero() && "time only moves forward");
    // Tasks already posted may schedule timers, whose delays must count from the time before the
    // move.
    runUntilIdle();
    // Fixed before anything fires: advancing by 10 with a timer that reschedules itself every 4
    // fires it at 4 and 8 and ends at 10.
    const auto target = clock_->continuousNow() + duration;
    std::size_t fired = 0;
    while (auto timer = takeTimerDueBy(target)) {
        if (++fired > maximumTimersPerAdvance) {
            ADD_FAILURE() << "ManualLoop::advance: timers keep falling due without the clock moving";
            return;
        }
        fire(*timer);
        runUntilIdle();
    }
    const auto now = clock_->continuousNow();
    // A task may have moved the clock past the target itself, hence the check.
    if (target > now) clock_->advance(target - now);
    runUntilIdle();
}

bool ManualLoop::fireNextTimer() {
    runUntilIdle();
    auto timer = takeTimerDueBy(platform::ContinuousInstant::max());
    if (!timer) return false;
    fire(*timer);
    runUntilIdle();
    return true;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The condition is checked under the lock, so a task posted since the drain is not missed.
        // On timeout `done` is asked once more, unlocked, as it may have come true meanwhile.
        if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

std::vector<ManualLoop::PendingTimer> ManualLoop::pendingTimers() const {
    std::vector<PendingTimer> pending;
    for (const auto& entry : timers_) {
        // Cancelled entries stay in the list until the next take, so they are filtered out here.
        if (!entry->state->cancelled && !entry->state->fired) {
            pending.push_back(PendingTimer{entry->due, entry->delay, entry->tolerance});
        }
    }
    return pending;
}

}  // namespace vorlith::testing
