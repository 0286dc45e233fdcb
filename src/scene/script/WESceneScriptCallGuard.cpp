#include "scene/script/WESceneScriptCallGuard.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith {

namespace {

struct Guard {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<WESceneScriptCallGuard::Watch*> running;
    WESceneScriptCallGuard::Handler handler;
    bool idle = false;
};

// Made once and never destroyed: the thread looks at it for the rest of the process's life.
Guard& guard() {
    static Guard* made = new Guard;
    return *made;
}

std::atomic<bool> installed{false};

std::uint64_t nanosecondsOn(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

// Reads the running calls' figures while the calls' threads write them: the atomics keep each
// figure whole, and a call that ends while it is looked at is taken out under the lock first.
void WESceneScriptCallGuard::look() {
    Guard& g = guard();
    std::unique_lock lock(g.mutex);
    for (;;) {
        if (g.running.empty()) {
            // Nothing runs: sleep until a call begins, not on a timer.
            g.idle = true;
            g.wake.wait(lock, [&] { return !g.running.empty(); });
            g.idle = false;
        }
        g.wake.wait_for(lock, std::chrono::nanoseconds(lookEveryNanoseconds));
        for (Watch* watch : g.running) {
            const std::uint64_t started = watch->started_.load(std::memory_order_relaxed);
            const std::uint64_t budget = watch->budget_.load(std::memory_order_relaxed);
            const std::uint64_t now = nanosecondsOn(watch->clock_);
            if (now <= started || now - started <= budget + marginNanoseconds) continue;
            Handler handler = std::move(g.handler);
            g.handler = nullptr;
            lock.unlock();
            if (handler) handler(reason(budget));
            // The handler ends the process; should it return, the guard has done its part.
            return;
        }
    }
}

void WESceneScriptCallGuard::install(Handler handler) {
    Guard& g = guard();
    {
        std::lock_guard lock(g.mutex);
        if (installed.load()) return;
        g.handler = std::move(handler);
        installed.store(true);
    }
    std::thread(&WESceneScriptCallGuard::look).detach();
}

bool WESceneScriptCallGuard::isInstalled() { return installed.load(std::memory_order_relaxed); }

std::string WESceneScriptCallGuard::reason(std::uint64_t budgetNanoseconds) {
    return "a scene script ran on past its " + std::to_string(std::max<std::uint64_t>(budgetNanoseconds / 1000000, 1)) +
           " ms of CPU and could not be stopped";
}

WESceneScriptCallGuard::Watch::Watch(std::uint64_t startedNanoseconds, std::uint64_t budgetNanoseconds)
    : started_(startedNanoseconds), budget_(budgetNanoseconds) {
    if (!isInstalled() || pthread_getcpuclockid(pthread_self(), &clock_) != 0) return;
    watched_ = true;
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    g.running.push_back(this);
    if (g.idle) g.wake.notify_one();
}

WESceneScriptCallGuard::Watch::~Watch() {
    if (!watched_) return;
    Guard& g = guard();
    std::lock_guard lock(g.mutex);
    std::erase(g.running, this);
}

void WESceneScriptCallGuard::Watch::begin(std::uint64_t startedNanoseconds, std::uint64_t budgetNanoseconds) {
    started_.store(startedNanoseconds, std::memory_order_relaxed);
    budget_.store(budgetNanoseconds, std::memory_order_relaxed);
}

}  // namespace vorlith
