/*
 * Plays sound by letting libpulse pull frames from the owner's `render` callback on a loop thread,
 * while control calls open, cork and close the stream. A start builds a Connection, which brings
 * up the loop, then the context, then the stream, and waits for the last two to become ready. Loop
 * callbacks record state and signal; the waiting control thread then tests its condition again. A
 * loss marks the Connection, and the next start discards it and opens another. Frames can be
 * requested before `start` has returned.
 */
#include "platform/audio/PulseAudioSoundOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace vorlith::platform {

namespace {

// Applies to each wait separately: a start that waits for the context, the stream and the uncork
// can block for about 15 seconds.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

std::string failure(const char* step, int error) { return std::string(step) + " failed (" + pa_strerror(error) + ")"; }

}  // namespace

// Everything libpulse touches; its callbacks run on the loop's thread with the loop locked.
struct PulseAudioSoundOutput::Connection {
    PulseAudioSoundOutput* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Atomic because the loop thread sets it while `isRunning` and `start` read it without the
    // loop's lock.
    std::atomic<bool> lost{false};
    // Keeps one loss to one report: a dying server can fail both the stream and the context, and
    // both lead to `lose`.
    bool announced = false;
    bool alarmed = false;  // under the loop's lock

    // Also cleans up after a failed `open`, so the handles may still be null. It must not run on
    // the loop thread, which `pa_threaded_mainloop_stop` joins.
    ~Connection() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            // Disconnecting terminates the context, and as `stream` is still non-null here,
            // `contextChanged` would report that as a loss.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // The loop thread needs the lock to finish, so the unlock has to come before the stop that
        // joins it.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // With the loop locked: waits for the loop thread's signal until `done` holds or the
    // time-out passes; a timer on the loop wakes the wait when the server says nothing.
    template <typename Done>
    bool waitFor(Done done) {
        alarmed = false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(std::chrono::microseconds(kAnswerTimeout).count()));
        pa_time_event* alarm = api->time_new(api, &when, &Connection::wake, this);
        bool answered = true;
        // The condition is tested before the alarm, so an answer that arrives together with the
        // time-out still counts.
        while (!done()) {
            if (alarmed) {
                answered = false;
                break;
            }
            // Gives up the lock while asleep, which lets the loop thread run the callbacks that
            // change the state.
            pa_threaded_mainloop_wait(loop);
        }
        // A timer left behind could fire during a later wait and end it too early.
        if (alarm) api->time_free(alarm);
        return answered;
    }
    static void wake(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto& self = *static_cast<Connection*>(userdata);
        self.alarmed = true;
        pa_threaded_mainloop_signal(self.loop, 0);
    }

    // The handler runs on the loop thread with the lock held, so it must pass a restart on to
    // another thread: `start` would destroy this Connection and join the very thread it runs on.
    void lose() {
        lost = true;
        if (announced) return;
        announced = true;
        if (owner->onConfigurationChange) owner->onConfigurationChange();
    }

    static void contextChanged(pa_context* changed, void* userdata) {
        auto& self = *static_cast<Connection*>(userdata);
        const pa_context_state_t state = pa_context_get_state(changed);
        // Until a stream exists, a failed context is an opening error that `connect` throws to the
        // caller, not a change to report.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self.stream) self.lose();
        pa_threaded_mainloop_signal(self.loop, 0);
    }
    static void streamChanged(pa_stream* changed, void* userdata) {
        auto& self = *static_cast<Connection*>(userdata);
        if (pa_stream_get_state(changed) == PA_STREAM_FAILED) self.lose();
        pa_threaded_mainloop_signal(self.loop, 0);
    }
    // A move counts as a loss although the server keeps the stream playing on the new sink.
    static void streamMoved(pa_stream*, void* userdata) { static_cast<Connection*>(userdata)->lose(); }
    static void operationDone(pa_stream*, int, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(userdata)->loop, 0);
    }

    static void writable(pa_stream* writing, std::size_t bytes, void* userdata) {
        auto& self = *static_cast<Connection*>(userdata);
        while (bytes >= 2 * sizeof(float)) {
            void* data = nullptr;
            // In: the space wanted. Out: what libpulse grants, which may be less, hence the loop.
            std::size_t size = bytes;
            if (pa_stream_begin_write(writing, &data, &size) < 0 || !data || size < 2 * sizeof(float)) return;
            // Keeps whole stereo frames of 8 bytes: 20 bytes become 16, which is 4 floats or 2
            // frames.
            size -= size % (2 * sizeof(float));
            std::span<float> frames(static_cast<float*>(data), size / sizeof(float));
            if (self.owner->render) {
                self.owner->render(frames);
            } else {
                // The granted memory has no defined contents, so silence must be written
                // explicitly.
                std::fill(frames.begin(), frames.end(), 0.0f);
            }
            // No free callback is given because the memory came from `pa_stream_begin_write` and
            // stays libpulse's.
            if (pa_stream_write(writing, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= std::min(bytes, size);
        }
    }

    void open(const Options& options) {
        loop = pa_threaded_mainloop_new();
        if (!loop) throw SoundOutputError("pa_threaded_mainloop_new failed");
        pa_threaded_mainloop_set_name(loop, "vorlith-sounds");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            // The destructor takes a null loop to mean there is nothing to release; otherwise it
            // would lock a freed one.
            loop = nullptr;
            throw SoundOutputError("pa_threaded_mainloop_start failed");
        }
        pa_threaded_mainloop_lock(loop);
        std::string error;
        try {
            connect(options);
        } catch (const SoundOutputError& thrown) {
            // Carried out as text so that the lock is released before the exception leads to the
            // destructor, which joins the loop thread.
            error = thrown.what();
        }
        pa_threaded_mainloop_unlock(loop);
        if (!error.empty()) throw SoundOutputError(error);
    }

    // With the loop locked.
    void connect(const Options& options) {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Vorlith");
        if (!context) throw SoundOutputError("pa_context_new failed");
        pa_context_set_state_callback(context, &Connection::contextChanged, this);
        const char* server = options.server.empty() ? nullptr : options.server.c_str();
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw SoundOutputError(failure("pa_context_connect", pa_context_errno(context)));
        }
        // The state stays "good" while connecting, so the wait ends on either failure or
        // readiness, and the state is checked again below.
        const bool settled = waitFor([this] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                   pa_context_get_state(context) == PA_CONTEXT_READY;
        });
        if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) {
            throw SoundOutputError(failure("pa_context_connect", settled ? pa_context_errno(context) : PA_ERR_TIMEOUT));
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(options.sampleRate), 2};
        stream = pa_stream_new(context, options.name.c_str(), &spec, nullptr);
        if (!stream) throw SoundOutputError(failure("pa_stream_new", pa_context_errno(context)));
        pa_stream_set_state_callback(stream, &Connection::streamChanged, this);
        pa_stream_set_moved_callback(stream, &Connection::streamMoved, this);
        pa_stream_set_write_callback(stream, &Connection::writable, this);
        pa_buffer_attr attributes;
        // All bits set is libpulse's mark for "let the server choose"; `tlength` alone is then
        // given a value.
        std::memset(&attributes, 0xff, sizeof attributes);
        // With the defaults, 0.05 s is 50,000 µs, or 2,400 frames at 48 kHz, giving 19,200 bytes.
        attributes.tlength = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(options.latencySeconds * 1'000'000), &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            throw SoundOutputError(failure("pa_stream_connect_playback", pa_context_errno(context)));
        }
        const bool ready = waitFor([this] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_stream_get_state(stream) == PA_STREAM_READY;
        });
        if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY) {
            throw SoundOutputError(
                failure("pa_stream_connect_playback", ready ? pa_context_errno(context) : PA_ERR_TIMEOUT));
        }
    }

    void cork(bool corked) {
        pa_threaded_mainloop_lock(loop);
        if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) {
            pa_operation* operation = pa_stream_cork(stream, corked ? 1 : 0, &Connection::operationDone, this);
            if (operation) {
                // Also ends if the operation is cancelled because the stream died, since it then
                // no longer counts as running.
                waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
                pa_operation_unref(operation);
            }
        }
        pa_threaded_mainloop_unlock(loop);
    }
};

PulseAudioSoundOutput::PulseAudioSoundOutput(Options options) : options_(std::move(options)) {}

PulseAudioSoundOutput::~PulseAudioSoundOutput() { stop(); }

void PulseAudioSoundOutput::start() {
    if (connection_ && connection_->lost) stop();
    if (!connection_) {
        // Held locally until `open` succeeds, so a throw destroys the half-made Connection and
        // leaves `connection_` null for the next attempt.
        auto made = std::make_shared<Connection>();
        made->owner = this;
        made->open(options_);
        connection_ = std::move(made);
    }
    // Resumes a paused stream; a newly opened one is not corked, so nothing changes for it.
    connection_->cork(false);
    running_ = true;
}

void PulseAudioSoundOutput::pause() {
    if (connection_) connection_->cork(true);
    running_ = false;
}

void PulseAudioSoundOutput::stop() {
    connection_.reset();
    running_ = false;
}

// Turns false as soon as a loss is noticed, before `stop` or `start` has cleared the dead
// Connection.
bool PulseAudioSoundOutput::isRunning() const { return running_ && connection_ && !connection_->lost; }

}  // namespace vorlith::platform
