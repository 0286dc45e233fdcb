#pragma once

#include <poll.h>
#include <pulse/mainloop-api.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith::platform {

// A libpulse main loop that whichever thread holds its owner's lock may run, one at a time.
// libpulse's own loop writes a byte into a pipe and reads it back whenever one of its
// events is switched on, even by the thread that runs it, and switches some on for every
// packet the server sends: this one wakes the loop only for changes made on other threads.
//
// Not thread-safe by itself: every call, and every libpulse call on objects made with
// `api()`, needs the owner's lock, except `wakeUp`.
class PulseAudioLoop {
public:
    // Throws `Error` when the loop's wake-up descriptor cannot be made.
    PulseAudioLoop();
    // Runs the destroy callbacks of the events still alive.
    ~PulseAudioLoop();
    PulseAudioLoop(const PulseAudioLoop&) = delete;
    PulseAudioLoop& operator=(const PulseAudioLoop&) = delete;

    pa_mainloop_api* api() { return &api_; }

    // Runs the deferred events, then the timers that are due and the descriptors that are
    // ready. With `wait`, first waits until there is something to run or `wakeUp` is
    // called, releasing `lock` (held by the caller) meanwhile. Returns how many callbacks ran.
    int iterate(bool wait, std::mutex* lock = nullptr);

    // Makes a waiting `iterate` return. Any thread, with or without the lock.
    void wakeUp();

    struct IoEvent;
    struct TimeEvent;
    struct DeferEvent;

private:
    void wakeUpFromOtherThread();
    int waitTimeout(bool wait) const;
    void releaseDead();

    static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                              void* userdata);
    static void ioEnable(pa_io_event* event, pa_io_event_flags_t events);
    static pa_time_event* timeNew(pa_mainloop_api* api, const timeval* due, pa_time_event_cb_t callback,
                                  void* userdata);
    static void timeRestart(pa_time_event* event, const timeval* due);
    static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata);
    static void deferEnable(pa_defer_event* event, int enabled);
    static void quit(pa_mainloop_api* api, int retval);
    // The same for every kind of event.
    template <typename Event, typename Handle>
    static void freeEvent(Handle* handle);
    template <typename Event, typename Handle, typename Destroy>
    static void setDestroy(Handle* handle, Destroy callback);

    pa_mainloop_api api_{};
    int wakeFd_ = -1;
    // The thread inside `iterate`, if any.
    std::atomic<std::thread::id> running_{};
    std::vector<std::unique_ptr<IoEvent>> ios_;
    std::vector<std::unique_ptr<TimeEvent>> times_;
    std::vector<std::unique_ptr<DeferEvent>> defers_;
    bool hasDead_ = false;
    std::vector<pollfd> descriptors_;
    std::vector<IoEvent*> watched_;
};

}  // namespace vorlith::platform
