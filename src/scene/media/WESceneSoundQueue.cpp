/*
 * Runs posted closures and a repeating tick on a dedicated thread. Callers change the shared
 * deque, timer slot and end flag under one mutex, then notify; the loop in run wakes, takes one
 * item at a time and releases the mutex while that item executes.
 */
#include "scene/media/WESceneSoundQueue.h"

#include <pthread.h>

#include <future>

namespace vorlith {

struct WESceneSoundThread::Timer {
    Duration interval;
    std::function<void()> tick;
    std::chrono::steady_clock::time_point due;
    bool cancelled = false;
};

class WESceneSoundThread::Handle final : public Repeat {
public:
    Handle(WESceneSoundThread& queue, std::shared_ptr<Timer> timer) : queue_(queue), timer_(std::move(timer)) {}
    ~Handle() override {
        std::lock_guard guard(queue_.lock_);
        timer_->cancelled = true;
        // A later repeat may hold the slot by now, so a handle clears it only of its own timer.
        if (queue_.timer_ == timer_) queue_.timer_.reset();
        queue_.wake_.notify_all();
    }

private:
    WESceneSoundThread& queue_;
    std::shared_ptr<Timer> timer_;
};

// thread_ is declared last, so the other members exist before run touches them.
WESceneSoundThread::WESceneSoundThread() : thread_([this] { run(); }) {}

WESceneSoundThread::~WESceneSoundThread() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WESceneSoundThread::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void WESceneSoundThread::sync(std::function<void()> work) {
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::unique_ptr<WESceneSoundQueue::Repeat> WESceneSoundThread::repeat(Duration interval, Duration,
                                                                      std::function<void()> tick) {
    auto timer = std::make_shared<Timer>();
    timer->interval = interval;
    timer->tick = std::move(tick);
    timer->due = std::chrono::steady_clock::now() + interval;
    {
        std::lock_guard guard(lock_);
        // There is one slot: a second repeat displaces the first timer, which stops ticking though
        // its handle lives.
        timer_ = timer;
    }
    wake_.notify_all();
    return std::make_unique<Handle>(*this, timer);
}

void WESceneSoundThread::run() {
    pthread_setname_np(pthread_self(), "Vorlith.Sounds");
    std::unique_lock guard(lock_);
    while (true) {
        // Work goes ahead of the end flag and the timer, so a backlog is drained before exit but
        // also delays ticks.
        if (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            guard.unlock();
            work();
            guard.lock();
            continue;
        }
        if (ending_) return;
        if (timer_ && std::chrono::steady_clock::now() >= timer_->due) {
            // This copy keeps the closure alive if the tick destroys its own handle.
            const auto timer = timer_;
            timer->due += timer->interval;
            // Missed ticks are dropped, not caught up. With a 20 ms interval due at 100, running
            // at 105 leaves 120 as the next time; running at 150 finds 120 already past and moves
            // it to 170.
            if (timer->due < std::chrono::steady_clock::now())
                timer->due = std::chrono::steady_clock::now() + timer->interval;
            const bool live = !timer->cancelled;
            guard.unlock();
            if (live) timer->tick();
            guard.lock();
            continue;
        }
        if (timer_) {
            wake_.wait_until(guard, timer_->due);
        } else {
            wake_.wait(guard);
        }
    }
}

}  // namespace vorlith
