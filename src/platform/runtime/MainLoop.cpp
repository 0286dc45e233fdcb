#include "platform/runtime/MainLoop.h"

#include "platform/base/Error.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vorlith::platform {

namespace {

// Timers are kept in due order; the sequence number keeps timers with equal due times in
// the order they were scheduled.
struct TimerKey {
    ContinuousInstant due;
    std::uint64_t sequence;
    auto operator<=>(const TimerKey&) const = default;
};

struct ScheduledTimer {
    std::shared_ptr<Timer::State> state;
    std::function<void()> task;
};

// Cancelled timers stay in the queue until they reach its front. So that a caller who
// keeps scheduling and cancelling far-off timers does not grow it without bound, the
// queue is swept whenever it has doubled since the last sweep.
constexpr std::size_t minimumSweepSize = 64;

std::string describeErrno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Posted tasks and timers are two GSources on the default context: a custom source that
// is ready while the post queue holds tasks (other threads wake the context after
// pushing), and a timerfd on CLOCK_BOOTTIME armed for the earliest pending timer.
//
// Tolerance is not used: every timer is armed for its exact due time. The application
// schedules few timers, so coalescing them would save little.
struct MainLoop::Impl {
    struct PostSource {
        GSource base;
        Impl* impl;
    };

    GMainContext* context = g_main_context_default();
    std::thread::id owner = std::this_thread::get_id();
    // Set by `quit` and cleared when `run` returns; a quit that comes before `run` starts
    // makes it return at once instead of being lost.
    std::atomic<bool> quitRequested{false};

    std::mutex postMutex;
    std::deque<std::function<void()>> posted;
    GSource* postSource = nullptr;

    int timerFd = -1;
    GSource* timerSource = nullptr;
    std::map<TimerKey, ScheduledTimer> timers;
    std::uint64_t nextSequence = 0;
    std::size_t sweepAt = minimumSweepSize;

    Impl();
    ~Impl();

    bool hasPosted() {
        if (quitRequested.load()) return false;
        std::lock_guard lock(postMutex);
        return !posted.empty();
    }
    void runPosted();
    void fireDueTimers();
    void armTimerFd();
    void sweepCancelledTimers();

    static gboolean preparePosted(GSource* source, gint* timeout) noexcept;
    static gboolean checkPosted(GSource* source) noexcept;
    static gboolean dispatchPosted(GSource* source, GSourceFunc, gpointer) noexcept;
    static gboolean onTimerFdReadable(gint fd, GIOCondition, gpointer data) noexcept;
};

MainLoop::Impl::Impl() {
    timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0) throw Error(describeErrno("Could not create the main loop's timer"));

    static GSourceFuncs postSourceFunctions = {&preparePosted, &checkPosted, &dispatchPosted,
                                               nullptr,        nullptr,      nullptr};
    postSource = g_source_new(&postSourceFunctions, sizeof(PostSource));
    reinterpret_cast<PostSource*>(postSource)->impl = this;
    g_source_set_name(postSource, "Vorlith posted tasks");
    // A task that runs a loop of its own (a modal panel's) must not hold up the tasks
    // posted meanwhile: the wallpapers, the results of background work.
    g_source_set_can_recurse(postSource, TRUE);
    g_source_attach(postSource, context);

    timerSource = g_unix_fd_source_new(timerFd, G_IO_IN);
    g_source_set_callback(timerSource, G_SOURCE_FUNC(&Impl::onTimerFdReadable), this, nullptr);
    g_source_set_name(timerSource, "Vorlith timers");
    g_source_attach(timerSource, context);
}

MainLoop::Impl::~Impl() {
    g_source_destroy(timerSource);
    g_source_unref(timerSource);
    g_source_destroy(postSource);
    g_source_unref(postSource);
    close(timerFd);
}

gboolean MainLoop::Impl::preparePosted(GSource* source, gint* timeout) noexcept {
    *timeout = -1;
    return reinterpret_cast<PostSource*>(source)->impl->hasPosted();
}

gboolean MainLoop::Impl::checkPosted(GSource* source) noexcept {
    return reinterpret_cast<PostSource*>(source)->impl->hasPosted();
}

// noexcept: a task that throws is a bug, and unwinding through GLib's C frames is not
// possible, so it ends the process here with the exception named.
gboolean MainLoop::Impl::dispatchPosted(GSource* source, GSourceFunc, gpointer) noexcept {
    reinterpret_cast<PostSource*>(source)->impl->runPosted();
    return G_SOURCE_CONTINUE;
}

gboolean MainLoop::Impl::onTimerFdReadable(gint fd, GIOCondition, gpointer data) noexcept {
    std::uint64_t expirations = 0;
    // EAGAIN when the timer was re-armed after the poll saw it readable; either way the
    // queue below decides what is due.
    [[maybe_unused]] auto bytesRead = read(fd, &expirations, sizeof expirations);
    static_cast<Impl*>(data)->fireDueTimers();
    return G_SOURCE_CONTINUE;
}

void MainLoop::Impl::runPosted() {
    // Only the tasks already queued: tasks they post run in a later iteration, so a task
    // that keeps posting cannot starve timers and other sources.
    std::size_t count = 0;
    {
        std::lock_guard lock(postMutex);
        count = posted.size();
    }
    for (; count > 0 && !quitRequested.load(); --count) {
        std::function<void()> task;
        {
            std::lock_guard lock(postMutex);
            // A loop run inside an earlier task may have taken them already.
            if (posted.empty()) break;
            task = std::move(posted.front());
            posted.pop_front();
        }
        task();
    }
}

void MainLoop::Impl::fireDueTimers() {
    const auto now = ContinuousClock::now();
    // Timers scheduled by the callbacks below wait for the next wake, even with no delay,
    // so a callback that reschedules itself cannot hold the loop here.
    const auto firstNewSequence = nextSequence;
    while (!timers.empty() && !quitRequested.load()) {
        auto front = timers.begin();
        if (front->first.due > now || front->first.sequence >= firstNewSequence) break;
        ScheduledTimer timer = std::move(front->second);
        timers.erase(front);
        if (timer.state->cancelled) continue;
        timer.state->fired = true;
        timer.task();
    }
    armTimerFd();
}

void MainLoop::Impl::armTimerFd() {
    while (!timers.empty() && timers.begin()->second.state->cancelled) timers.erase(timers.begin());

    itimerspec setting{};
    if (!timers.empty()) {
        auto due = timers.begin()->first.due.time_since_epoch();
        // An all-zero value would disarm the timer instead of firing it.
        due = std::max(due, Duration(1));
        setting.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(due).count());
        setting.it_value.tv_nsec = static_cast<long>((due % std::chrono::seconds(1)).count());
    }
    [[maybe_unused]] int result = timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &setting, nullptr);
    assert(result == 0);
}

void MainLoop::Impl::sweepCancelledTimers() {
    if (timers.size() < sweepAt) return;
    std::erase_if(timers, [](const auto& entry) { return entry.second.state->cancelled; });
    sweepAt = std::max(minimumSweepSize, 2 * timers.size());
}

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() = default;

void MainLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->postMutex);
        impl_->posted.push_back(std::move(task));
    }
    g_main_context_wakeup(impl_->context);
}

Timer MainLoop::after(Duration delay, std::function<void()> task, Duration /*tolerance*/) {
    assert(std::this_thread::get_id() == impl_->owner && "timers are scheduled on the main thread");
    auto state = std::make_shared<Timer::State>();
    const TimerKey key{ContinuousClock::now() + std::max(delay, Duration::zero()), impl_->nextSequence++};
    impl_->sweepCancelledTimers();
    impl_->timers.emplace(key, ScheduledTimer{state, std::move(task)});
    if (impl_->timers.begin()->first == key) impl_->armTimerFd();
    return Timer(std::move(state));
}

const Clock& MainLoop::clock() const { return SystemClock::shared(); }

void MainLoop::run() {
    assert(std::this_thread::get_id() == impl_->owner && "the main loop runs on the thread that made it");
    // Iterating by hand rather than through a GMainLoop lets a `quit` from another thread
    // that comes just before `run` still end it: the flag is checked before each blocking
    // iteration, and the wakeup that `quit` sends ends one already blocked.
    while (!impl_->quitRequested.load()) g_main_context_iteration(impl_->context, TRUE);
    impl_->quitRequested.store(false);
}

void MainLoop::quit() {
    impl_->quitRequested.store(true);
    g_main_context_wakeup(impl_->context);
}

}  // namespace vorlith::platform
