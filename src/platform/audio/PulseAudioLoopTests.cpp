/*
 * Drives the loop with real clocks, a real pipe and a second thread, registering events through
 * the function table as libpulse does. Timers and deferred events run on the test's own thread;
 * the waiting test runs iterate on another thread under a shared mutex and then acts from this
 * one. Callbacks are plain functions without captures, so they report through the userdata pointer
 * into objects that outlive the events.
 */
#include "platform/audio/PulseAudioLoop.h"

#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

// Runs the loop, waiting, until `done` holds or ten seconds pass.
template <typename Done>
bool iterateUntil(PulseAudioLoop& loop, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is checked before each round, so one that already holds runs nothing.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.iterate(true);
    }
    return true;
}

TEST(PulseAudioLoop, TimersOfBothClocksFireWhenDueAndInOrder) {
    PulseAudioLoop loop;
    // libpulse's own timers are on its monotonic clock, marked inside the time value.
    pa_context* context = pa_context_new(loop.api(), "timers");
    ASSERT_NE(context, nullptr);
    // What fired, and when the monotonic timer did: on a loaded machine both can fire in one
    // pass of the loop, so the time is taken in the callback itself.
    struct Fired {
        std::vector<std::string> names;
        std::chrono::steady_clock::time_point monotonicAt;
    } fired;
    const auto started = std::chrono::steady_clock::now();
    // This timer is created through libpulse, so its time arrives with the monotonic mark, while
    // the one below passes a plain wall-clock time straight to the table.
    pa_time_event* monotonic = pa_context_rttime_new(
        context, pa_rtclock_now() + 40 * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* record = static_cast<Fired*>(userdata);
            record->names.push_back("monotonic");
            record->monotonicAt = std::chrono::steady_clock::now();
        },
        &fired);
    timeval wallDue{};
    pa_gettimeofday(&wallDue);
    pa_timeval_add(&wallDue, 80 * PA_USEC_PER_MSEC);
    pa_time_event* wall = loop.api()->time_new(
        loop.api(), &wallDue,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            static_cast<Fired*>(userdata)->names.push_back("wall");
        },
        &fired);
    ASSERT_TRUE(iterateUntil(loop, [&] { return fired.names.size() == 2; }));
    // The dues lie 40 ms apart, and if one slow round finds both due, the order still holds
    // because the monotonic timer was created first.
    EXPECT_EQ(fired.names, (std::vector<std::string>{"monotonic", "wall"}));
    // Read as wall-clock time, a value counted from boot would lie decades back, and the timer
    // would fire in the first round.
    EXPECT_GE(fired.monotonicAt - started, 40ms) << "a marked time is no wall-clock time in the past";
    loop.api()->time_free(monotonic);
    loop.api()->time_free(wall);
    // The context was made with this loop's table, so it is given up while the loop still exists.
    pa_context_unref(context);
}

// Counts callbacks and destroy callbacks; frees its event from inside its own callback.
struct SelfFreeing {
    int runs = 0;
    int destroyed = 0;
};

TEST(PulseAudioLoop, AnEventFreedInItsOwnCallbackIsDestroyedOnceAfterIt) {
    SelfFreeing record;
    {
        // The inner scope destroys the loop before the final counts are checked, so a second
        // destroy call from its destructor would show. The record is declared outside because
        // destroy callbacks write to it.
        PulseAudioLoop loop;
        pa_defer_event* event = loop.api()->defer_new(
            loop.api(),
            [](pa_mainloop_api* api, pa_defer_event* self, void* userdata) {
                auto& counts = *static_cast<SelfFreeing*>(userdata);
                ++counts.runs;
                // Only marks the event dead; its destroy callback runs in the releaseDead call at
                // the end of this round.
                api->defer_free(self);
                EXPECT_EQ(counts.destroyed, 0) << "not while its callback runs";
            },
            &record);
        loop.api()->defer_set_destroy(event, [](pa_mainloop_api*, pa_defer_event*, void* userdata) {
            ++static_cast<SelfFreeing*>(userdata)->destroyed;
        });
        // A new deferred event is enabled, so even a waiting round polls with a timeout of 0 and
        // returns after one callback.
        EXPECT_EQ(loop.iterate(true), 1);
        EXPECT_EQ(loop.iterate(false), 0) << "a freed event runs no more";
    }
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(PulseAudioLoop, AWaitingLoopWakesForItsDescriptorsAndForChangesFromOtherThreads) {
    PulseAudioLoop loop;
    std::mutex lock;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pa_io_event_flags_t seen = PA_IO_EVENT_NULL;
    pa_io_event* reader = loop.api()->io_new(
        loop.api(), pipeEnds[0], PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t flags, void* userdata) {
            char byte = 0;
            // Takes the byte out of the pipe; poll would otherwise report the descriptor as ready
            // again, and the second round could not wait.
            [[maybe_unused]] auto bytesRead = read(fd, &byte, 1);
            *static_cast<pa_io_event_flags_t*>(userdata) = flags;
        },
        &seen);
    bool deferRan = false;

    // Each round waits on another thread, with the lock released, until this one acts.
    auto waitingRound = [&] {
        // The launch policy forces a real thread; a deferred task would not start until get and
        // could not be seen waiting. iterate gives up the mutex during poll and takes it back
        // before running callbacks, as the guard expects.
        return std::async(std::launch::async, [&] {
            std::lock_guard guard(lock);
            return loop.iterate(true, &lock);
        });
    };
    auto round = waitingRound();
    EXPECT_EQ(round.wait_for(50ms), std::future_status::timeout) << "nothing to run: it waits";
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    EXPECT_EQ(round.get(), 1);
    EXPECT_EQ(seen, PA_IO_EVENT_INPUT);

    round = waitingRound();
    EXPECT_EQ(round.wait_for(50ms), std::future_status::timeout);
    {
        // The lock can be taken here because the waiting round has released it. defer_new sees
        // another thread inside iterate and wakes it, and the callback can run only once this
        // block has released the lock.
        std::lock_guard guard(lock);
        loop.api()->defer_new(
            loop.api(),
            [](pa_mainloop_api* api, pa_defer_event* self, void* userdata) {
                *static_cast<bool*>(userdata) = true;
                api->defer_free(self);
            },
            &deferRan);
    }
    // The number of callbacks is left open here; if the deferred event has not run yet,
    // iterateUntil gives it further rounds on this thread.
    round.get();
    EXPECT_TRUE(iterateUntil(loop, [&] { return deferRan; }));

    // Freed before its descriptor is closed, so that no later round would poll a closed one.
    loop.api()->io_free(reader);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
}  // namespace vorlith::platform
