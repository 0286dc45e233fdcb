/*
 * Implements libpulse's main loop interface with poll and an eventfd. The function table in api_
 * leads libpulse to static functions that create, change or mark events in three lists, and
 * iterate turns those lists into one poll call and then runs the callbacks. The handles libpulse
 * holds are the addresses of the events themselves, so a freed event is only marked dead and
 * releaseDead deletes it when no callback is running. A change made while another thread is inside
 * iterate writes to the eventfd, so that a waiting poll returns and the next round sees it.
 */
#include "platform/audio/PulseAudioLoop.h"

#include "platform/base/Error.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace vorlith::platform {

namespace {

// libpulse marks a time on its monotonic clock (pa_context_rttime_new and its own timers)
// with this bit in the microseconds; other times are wall-clock times.
constexpr long kMonotonicMark = 1L << 30;

std::int64_t nowMicroseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// A time as microseconds on the monotonic clock.
std::int64_t monotonicMicroseconds(const timeval& time) {
    // A valid microseconds part stays below 1,000,000, far under bit 30, so the mark cannot be
    // confused with a real value and can be masked off.
    if ((time.tv_usec & kMonotonicMark) != 0) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000 + (time.tv_usec & ~kMonotonicMark);
    }
    const std::int64_t wall = static_cast<std::int64_t>(time.tv_sec) * 1'000'000 + time.tv_usec;
    // Only the distance to now carries over between the clocks: a wall time 80 ms ahead becomes
    // monotonic now + 80,000. The conversion happens once, when the timer is set, so later changes
    // of the wall clock do not move it.
    return nowMicroseconds(CLOCK_MONOTONIC) + (wall - nowMicroseconds(CLOCK_REALTIME));
}

// Hang-ups and errors have no bit here because poll reports them without being asked.
short pollEvents(pa_io_event_flags_t events) {
    return static_cast<short>(((events & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) |
                              ((events & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0));
}

pa_io_event_flags_t ioFlags(short revents) {
    return static_cast<pa_io_event_flags_t>(((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
                                            ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
                                            ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0) |
                                            ((revents & (POLLERR | POLLNVAL)) != 0 ? PA_IO_EVENT_ERROR : 0));
}

}  // namespace

// A freed event stays, marked dead, until the loop is between callbacks.
struct PulseAudioLoop::IoEvent {
    // Functions that get only a handle, such as ioEnable and freeEvent, reach the loop through
    // this pointer.
    PulseAudioLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseAudioLoop::TimeEvent {
    PulseAudioLoop* loop;
    bool enabled = false;
    // Microseconds on the monotonic clock, used for waiting and comparing; `time` keeps the value
    // as libpulse gave it, for passing back to the callback.
    std::int64_t due = 0;
    timeval time{};
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct PulseAudioLoop::DeferEvent {
    PulseAudioLoop* loop;
    // Starts switched on and stays so after its callback, so it runs in each round until it is
    // disabled or freed.
    bool enabled = true;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace {

// The handle types are opaque to libpulse's users, so the event's own address serves as the
// handle. Event must be the type the handle was made from, since nothing checks the cast.
template <typename Event, typename Handle>
Event* eventOf(Handle* handle) {
    return reinterpret_cast<Event*>(handle);
}

template <typename Handle, typename Event>
Handle* handleOf(Event* event) {
    return reinterpret_cast<Handle*>(event);
}

}  // namespace

template <typename Event, typename Handle>
void PulseAudioLoop::freeEvent(Handle* handle) {
    Event* event = eventOf<Event>(handle);
    event->dead = true;
    event->loop->hasDead_ = true;
}

template <typename Event, typename Handle, typename Destroy>
void PulseAudioLoop::setDestroy(Handle* handle, Destroy callback) {
    eventOf<Event>(handle)->destroy = callback;
}

PulseAudioLoop::PulseAudioLoop() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw Error(std::string("eventfd failed (") + std::strerror(errno) + ")");
    // The creating functions receive only the table and find their loop through this pointer.
    api_.userdata = this;
    api_.io_new = &ioNew;
    api_.io_enable = &ioEnable;
    api_.io_free = &freeEvent<IoEvent, pa_io_event>;
    api_.io_set_destroy = &setDestroy<IoEvent, pa_io_event, pa_io_event_destroy_cb_t>;
    api_.time_new = &timeNew;
    api_.time_restart = &timeRestart;
    api_.time_free = &freeEvent<TimeEvent, pa_time_event>;
    api_.time_set_destroy = &setDestroy<TimeEvent, pa_time_event, pa_time_event_destroy_cb_t>;
    api_.defer_new = &deferNew;
    api_.defer_enable = &deferEnable;
    api_.defer_free = &freeEvent<DeferEvent, pa_defer_event>;
    api_.defer_set_destroy = &setDestroy<DeferEvent, pa_defer_event, pa_defer_event_destroy_cb_t>;
    api_.quit = &quit;
}

PulseAudioLoop::~PulseAudioLoop() {
    // Marking the events dead lets releaseDead run the destroy callbacks while the function table
    // is still valid.
    for (auto& event : ios_) event->dead = true;
    for (auto& event : times_) event->dead = true;
    for (auto& event : defers_) event->dead = true;
    hasDead_ = true;
    releaseDead();
    close(wakeFd_);
}

void PulseAudioLoop::wakeUp() {
    const std::uint64_t one = 1;
    // The write adds one to the eventfd's counter, so several wake-ups before the next read merge
    // into one. The result can be ignored: the write would be refused for a full counter, and then
    // the descriptor is readable anyway.
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

// The thread running the loop sees every change at its next round by itself.
void PulseAudioLoop::wakeUpFromOtherThread() {
    // A default thread id means that nobody is inside iterate, so there is no wait to end.
    const std::thread::id running = running_.load();
    if (running != std::thread::id() && running != std::this_thread::get_id()) wakeUp();
}

// Returns a timeout for poll: 0 for no waiting, -1 for waiting without limit when no timer is set,
// otherwise milliseconds until the earliest timer. An enabled deferred event rules out waiting, as
// it has to run at once.
int PulseAudioLoop::waitTimeout(bool wait) const {
    if (!wait) return 0;
    for (const auto& event : defers_) {
        if (!event->dead && event->enabled) return 0;
    }
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& event : times_) {
        if (!event->dead && event->enabled) earliest = std::min(earliest, event->due);
    }
    if (earliest == std::numeric_limits<std::int64_t>::max()) return -1;
    // For example, 1,500 microseconds left give (1,500 + 999) / 1000 = 2 ms; cutting down to 1 ms
    // would end the wait early and cost a round with nothing due.
    const std::int64_t remaining = earliest - nowMicroseconds(CLOCK_MONOTONIC);
    if (remaining <= 0) return 0;
    // Rounded up, so that the timer is due when the wait ends.
    return static_cast<int>(std::min<std::int64_t>((remaining + 999) / 1000, std::numeric_limits<int>::max()));
}

int PulseAudioLoop::iterate(bool wait, std::mutex* lock) {
    running_ = std::this_thread::get_id();
    releaseDead();

    // Kept between rounds: a collection runs a few rounds for every packet.
    std::vector<pollfd>& descriptors = descriptors_;
    std::vector<IoEvent*>& watched = watched_;
    // The two vectors run in parallel: watched[i] owns the result in descriptors[i]. Slot 0 is the
    // eventfd, which has no event.
    descriptors.assign(1, {wakeFd_, POLLIN, 0});
    watched.assign(1, nullptr);
    for (const auto& event : ios_) {
        if (event->dead) continue;
        descriptors.push_back({event->fd, pollEvents(event->events), 0});
        watched.push_back(event.get());
    }
    const int timeout = waitTimeout(wait);
    // The lock is released only when poll may block. Meanwhile other threads can add events or
    // mark them dead, but the pointers in `watched` hold: growing the list moves only the owning
    // pointers, and dead events wait for releaseDead.
    if (lock != nullptr && timeout != 0) lock->unlock();
    int ready = poll(descriptors.data(), descriptors.size(), timeout);
    if (lock != nullptr && timeout != 0) lock->lock();
    if (ready < 0) ready = 0;  // interrupted: the next round looks again
    if ((descriptors[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // Reading sets the counter back to zero; left unread, it would make every later poll
        // return at once.
        [[maybe_unused]] auto bytesRead = read(wakeFd_, &count, sizeof count);
    }

    // Callbacks may add and free events: new ones wait for the next round, freed ones are
    // skipped and released afterwards.
    int ran = 0;
    // The count is fixed beforehand so that events added by callbacks wait, and the list is
    // indexed because adding may reallocate it.
    for (std::size_t i = 0, count = defers_.size(); i < count; ++i) {
        DeferEvent* event = defers_[i].get();
        if (event->dead || !event->enabled) continue;
        event->callback(&api_, handleOf<pa_defer_event>(event), event->userdata);
        ++ran;
    }
    // One instant is used for the whole pass. Timers due in the same round run in the order they
    // were created, not by due time.
    const std::int64_t now = nowMicroseconds(CLOCK_MONOTONIC);
    for (std::size_t i = 0, count = times_.size(); i < count; ++i) {
        TimeEvent* event = times_[i].get();
        if (event->dead || !event->enabled || event->due > now) continue;
        // Switched off before the callback, so that a timer fires once per setting and a callback
        // that calls timeRestart keeps its new setting. The copy of the time keeps the callback's
        // argument unchanged through such a restart.
        event->enabled = false;
        const timeval time = event->time;
        event->callback(&api_, handleOf<pa_time_event>(event), &time, event->userdata);
        ++ran;
    }
    // Starts behind the eventfd's slot. `ready` may include that slot, in which case the scan
    // simply runs on to the end of the list.
    for (std::size_t i = 1; i < descriptors.size() && ready > 0; ++i) {
        IoEvent* event = watched[i];
        if (descriptors[i].revents == 0) continue;
        --ready;
        // An earlier callback may have freed the event or changed what it waits for.
        const auto flags = static_cast<pa_io_event_flags_t>(ioFlags(descriptors[i].revents) &
                                                            (event->events | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR));
        if (event->dead || flags == PA_IO_EVENT_NULL) continue;
        event->callback(&api_, handleOf<pa_io_event>(event), event->fd, flags, event->userdata);
        ++ran;
    }
    releaseDead();
    // Cleared only after releaseDead, so destroy callbacks that add or change events still count
    // as the loop's own thread and write no wake-up.
    running_ = std::thread::id();
    return ran;
}

void PulseAudioLoop::releaseDead() {
    if (!hasDead_) return;
    // Cleared before the destroy callbacks run, so that a free made by one of them sets it again
    // for a later round.
    hasDead_ = false;
    // Destroy callbacks may free further events; they are released in a later round.
    auto release = [this](auto& events, auto handle) {
        using Handle = std::remove_pointer_t<decltype(handle)>;
        // Dead events are moved out of the list before any destroy callback runs, because a
        // callback may add events to that same list.
        std::vector<std::unique_ptr<std::remove_reference_t<decltype(*events.front())>>> dead;
        std::erase_if(events, [&](auto& event) {
            if (!event->dead) return false;
            dead.push_back(std::move(event));
            return true;
        });
        for (auto& event : dead) {
            if (event->destroy != nullptr) event->destroy(&api_, handleOf<Handle>(event.get()), event->userdata);
        }
    };
    // The null pointers only carry the handle type into the generic lambda.
    release(ios_, static_cast<pa_io_event*>(nullptr));
    release(times_, static_cast<pa_time_event*>(nullptr));
    release(defers_, static_cast<pa_defer_event*>(nullptr));
}

pa_io_event* PulseAudioLoop::ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                                   void* userdata) {
    auto* loop = static_cast<PulseAudioLoop*>(api->userdata);
    loop->ios_.push_back(std::make_unique<IoEvent>(IoEvent{loop, fd, events, callback, userdata}));
    loop->wakeUpFromOtherThread();
    return handleOf<pa_io_event>(loop->ios_.back().get());
}

void PulseAudioLoop::ioEnable(pa_io_event* handle, pa_io_event_flags_t events) {
    IoEvent* event = eventOf<IoEvent>(handle);
    // An unchanged set needs no new poll, so it causes no wake-up either.
    if (event->events == events) return;
    event->events = events;
    event->loop->wakeUpFromOtherThread();
}

pa_time_event* PulseAudioLoop::timeNew(pa_mainloop_api* api, const timeval* due, pa_time_event_cb_t callback,
                                       void* userdata) {
    auto* loop = static_cast<PulseAudioLoop*>(api->userdata);
    auto event = std::make_unique<TimeEvent>();
    event->loop = loop;
    event->callback = callback;
    event->userdata = userdata;
    loop->times_.push_back(std::move(event));
    pa_time_event* handle = handleOf<pa_time_event>(loop->times_.back().get());
    // Sets the first time and does any wake-up; a null time leaves the new timer switched off.
    timeRestart(handle, due);
    return handle;
}

void PulseAudioLoop::timeRestart(pa_time_event* handle, const timeval* due) {
    TimeEvent* event = eventOf<TimeEvent>(handle);
    event->enabled = due != nullptr;
    if (due != nullptr) {
        event->time = *due;
        event->due = monotonicMicroseconds(*due);
    }
    event->loop->wakeUpFromOtherThread();
}

pa_defer_event* PulseAudioLoop::deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
    auto* loop = static_cast<PulseAudioLoop*>(api->userdata);
    auto event = std::make_unique<DeferEvent>();
    event->loop = loop;
    event->callback = callback;
    event->userdata = userdata;
    loop->defers_.push_back(std::move(event));
    loop->wakeUpFromOtherThread();
    return handleOf<pa_defer_event>(loop->defers_.back().get());
}

void PulseAudioLoop::deferEnable(pa_defer_event* handle, int enabled) {
    DeferEvent* event = eventOf<DeferEvent>(handle);
    const bool wasEnabled = event->enabled;
    event->enabled = enabled != 0;
    // Only switching on matters to a waiting poll: while the event was enabled, waitTimeout
    // returned 0 and the loop did not wait.
    if (event->enabled && !wasEnabled) event->loop->wakeUpFromOtherThread();
}

// The capture never asks libpulse to end its loop; the owner stops it.
void PulseAudioLoop::quit(pa_mainloop_api*, int) {}

}  // namespace vorlith::platform
