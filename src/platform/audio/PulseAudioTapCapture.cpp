#include "platform/audio/PulseAudioTapCapture.h"

#include "platform/audio/PulseAudioLoop.h"
#include "platform/base/Error.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vorlith::platform {

namespace {

// How much audio the server gathers before handing it over: short enough that the newest
// frames are never far behind the sound, long enough to wake the reader rarely.
constexpr pa_usec_t kFragmentMicroseconds = 20'000;
// The most the server holds back for a reader that has not collected lately.
constexpr pa_usec_t kMostKeptMicroseconds = 500'000;
// How many loop iterations one collection may run: far more than a tick's deliveries (the
// server sends a few milliseconds at a time), few enough to bound the main thread's time
// after a long stall.
constexpr int kMostIterationsPerCollection = 1000;

std::string stepFailure(const char* step, int error) {
    return std::string(step) + " failed (" + pa_strerror(error) + ")";
}

}  // namespace

// Everything one capture made, shared with the work queued for it so that the work keeps it
// alive. The libpulse objects and `phase` are touched only with `loopLock` held: the loop
// thread holds it except while it waits, and libpulse calls back with it held.
//
// The loop thread reads the stream as it arrives until a reader collects. From then on,
// while the stream runs, the thread sleeps and `collect` reads what arrived on the
// reader's thread: the server sends a few milliseconds at a time, and waking a thread for
// every delivery cost far more than the reading itself. Whenever the stream is lost the
// thread takes over again, so that reconnecting goes on without a reader.
struct PulseAudioTapCapture::Session : std::enable_shared_from_this<Session> {
    enum class Phase { starting, running, reconnecting, finished };

    Session(Scheduler& mainScheduler, Workers& queue, Options captureOptions)
        : scheduler(mainScheduler), controlQueue(queue), options(std::move(captureOptions)) {}
    // Normally torn down already; not when the control queue dropped the tear-down unrun.
    ~Session() { tearDown(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Scheduler& scheduler;
    Workers& controlQueue;
    const Options options;
    AudioRingBuffer ring;

    // Main thread only.
    std::function<void(StartResult)> completion;
    std::function<void(const Failure&)> onInterruption;
    bool stopped = false;

    std::unique_ptr<PulseAudioLoop> loop;
    std::thread loopThread;
    std::mutex loopLock;
    // Wakes the loop thread when it sleeps while a reader collects.
    std::condition_variable loopWake;
    bool quitting = false;
    // A reader collects, so the running stream is read on its thread.
    bool collecting = false;
    // The loop thread sleeps and leaves the loop to `collect`.
    bool loopParked = false;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* retryEvent = nullptr;
    Phase phase = Phase::starting;
    bool contextReady = false;
    bool streamReady = false;
    // The sink whose monitor the stream reads.
    std::string sinkName;
    // Chosen by the first stream and kept for every later one, so that the analysis made
    // for it stays right across reconnections (the server resamples).
    std::uint32_t rate = 0;
    std::uint32_t channels = 2;
    std::atomic<std::uint64_t> connectionAttempts{0};

    // Control queue.
    void launch() {
        std::lock_guard guard(loopLock);
        try {
            loop = std::make_unique<PulseAudioLoop>();
        } catch (const Error& error) {
            finishStart(Failure{error.what()});
            return;
        }
        try {
            loopThread = std::thread([this] { runLoop(); });
        } catch (const std::system_error& error) {
            loop.reset();
            finishStart(Failure{std::string("the capture thread could not start (") + error.what() + ")"});
            return;
        }
        pthread_setname_np(loopThread.native_handle(), "vorlith-audio");
        if (phase == Phase::starting) connectContext();
    }

    // Control queue; safe to repeat.
    void tearDown() {
        if (loop == nullptr) return;
        {
            std::lock_guard guard(loopLock);
            phase = Phase::finished;
            if (retryEvent != nullptr) {
                api()->time_free(retryEvent);
                retryEvent = nullptr;
            }
            dropConnection();
            quitting = true;
            // With the lock held the thread is either polling, which this ends, or asleep.
            loop->wakeUp();
        }
        loopWake.notify_all();
        loopThread.join();
        std::lock_guard guard(loopLock);
        loop.reset();
    }

    pa_mainloop_api* api() const { return loop->api(); }

    // Loop thread. Other threads get the lock while it waits or sleeps; a collection runs
    // the loop without waiting and keeps the lock, so that nothing tears the loop down
    // under it.
    void runLoop() {
        std::unique_lock guard(loopLock);
        while (!quitting) {
            if (readerCollects()) {
                loopParked = true;
                loopWake.wait(guard, [this] { return quitting || !readerCollects(); });
                loopParked = false;
                continue;
            }
            loop->iterate(true, &loopLock);
        }
    }

    bool readerCollects() const { return collecting && phase == Phase::running; }

    // The reader's thread.
    void collect() {
        std::lock_guard guard(loopLock);
        collecting = true;
        // Until the loop thread has gone to sleep it reads the stream itself.
        if (!loopParked || loop == nullptr) return;
        for (int i = 0; i < kMostIterationsPerCollection && phase == Phase::running; ++i) {
            if (loop->iterate(false) == 0) break;
        }
    }

    void connectContext() {
        ++connectionAttempts;
        contextReady = false;
        context = pa_context_new(api(), "Vorlith");
        if (context == nullptr) {
            fail("pa_context_new failed");
            return;
        }
        pa_context_set_state_callback(context, &Session::contextStateChanged, this);
        pa_context_set_subscribe_callback(context, &Session::serverChanged, this);
        const char* server = options.server.empty() ? nullptr : options.server.c_str();
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail(stepFailure("pa_context_connect", pa_context_errno(context)));
        }
    }

    static void contextStateChanged(pa_context* changed, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        if (changed != self.context) return;
        switch (pa_context_get_state(changed)) {
            case PA_CONTEXT_READY:
                self.contextReady = true;
                pa_operation_unref(pa_context_subscribe(changed, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
                self.requestDefaultSink();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self.fail(stepFailure(self.contextReady ? "the sound server connection" : "pa_context_connect",
                                      pa_context_errno(changed)));
                break;
            default: break;
        }
    }

    // The default sink may have changed.
    static void serverChanged(pa_context* changed, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        if (changed != self.context) return;
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) self.requestDefaultSink();
    }

    void requestDefaultSink() {
        pa_operation* operation = pa_context_get_server_info(context, &Session::serverInfoArrived, this);
        if (operation == nullptr) {
            fail(stepFailure("pa_context_get_server_info", pa_context_errno(context)));
            return;
        }
        pa_operation_unref(operation);
    }

    static void serverInfoArrived(pa_context* answering, const pa_server_info* info, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        if (answering != self.context || self.phase == Phase::finished) return;
        if (info == nullptr) {
            self.fail(stepFailure("pa_context_get_server_info", pa_context_errno(answering)));
            return;
        }
        const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        if (sink.empty()) {
            self.fail("the sound server has no default sink");
            return;
        }
        if (self.stream != nullptr && sink == self.sinkName) return;
        pa_operation* operation =
            pa_context_get_sink_info_by_name(answering, sink.c_str(), &Session::sinkInfoArrived, userdata);
        if (operation == nullptr) {
            self.fail(stepFailure("pa_context_get_sink_info_by_name", pa_context_errno(answering)));
            return;
        }
        pa_operation_unref(operation);
    }

    static void sinkInfoArrived(pa_context* answering, const pa_sink_info* info, int end, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        if (answering != self.context || self.phase == Phase::finished) return;
        if (end < 0) {
            self.fail(stepFailure("pa_context_get_sink_info_by_name", pa_context_errno(answering)));
            return;
        }
        if (info == nullptr || info->monitor_source_name == nullptr) return;
        if (self.stream != nullptr && self.sinkName == info->name) return;
        self.openStream(info->name, info->monitor_source_name, info->sample_spec.rate);
    }

    void openStream(const char* sink, const char* monitor, std::uint32_t sinkRate) {
        dropStream();
        if (rate == 0) rate = sinkRate;
        sinkName = sink;
        streamReady = false;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        stream = pa_stream_new(context, "System audio", &spec, &map);
        if (stream == nullptr) {
            fail(stepFailure("pa_stream_new", pa_context_errno(context)));
            return;
        }
        pa_stream_set_state_callback(stream, &Session::streamStateChanged, this);
        pa_stream_set_read_callback(stream, &Session::framesArrived, this);
        pa_buffer_attr attributes{};
        // What the server keeps for us while the reader does not collect (a busy main
        // thread): half a second, not the server's default of seconds, which a reader would
        // have to work through, showing old sound, before it reached the new.
        attributes.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kMostKeptMicroseconds, &spec));
        attributes.tlength = attributes.prebuf = attributes.minreq = std::numeric_limits<std::uint32_t>::max();
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicroseconds, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        if (pa_stream_connect_record(stream, monitor, &attributes, flags) < 0) {
            fail(stepFailure("pa_stream_connect_record", pa_context_errno(context)));
        }
    }

    static void streamStateChanged(pa_stream* changed, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        if (changed != self.stream) return;
        switch (pa_stream_get_state(changed)) {
            case PA_STREAM_READY: self.streamBecameReady(); break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                self.fail(stepFailure(self.streamReady ? "the capture stream" : "pa_stream_connect_record",
                                      pa_context_errno(self.context)));
                break;
            default: break;
        }
    }

    void streamBecameReady() {
        streamReady = true;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
        if (spec == nullptr || spec->format != PA_SAMPLE_FLOAT32NE || spec->rate == 0 || spec->channels == 0) {
            char printed[PA_SAMPLE_SPEC_SNPRINT_MAX] = "(none)";
            if (spec != nullptr) pa_sample_spec_snprint(printed, sizeof printed, spec);
            fail(std::string("unsupported stream format ") + printed);
            return;
        }
        channels = spec->channels;
        if (phase == Phase::starting) finishStart(static_cast<double>(spec->rate));
        phase = Phase::running;
    }

    // Copies and returns, nothing else. Takes what libpulse announced and asks no more: each
    // of its calls makes a system call (a fork check), and this runs for every delivery.
    static void framesArrived(pa_stream* readable, std::size_t readableBytes, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        while (readableBytes > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(readable, &data, &bytes) < 0 || bytes == 0) return;
            readableBytes -= std::min(bytes, readableBytes);
            // A hole (no data) is audio the server never had; there is nothing to copy.
            if (data != nullptr) {
                AudioBuffer buffer{
                    self.channels,
                    static_cast<std::uint32_t>(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max())),
                    data};
                self.ring.write({&buffer, 1});
            }
            pa_stream_drop(readable);
        }
    }

    // A start fails and is torn down; a running capture reports the loss once and tries
    // again later; a reconnecting one just tries again later.
    void fail(const std::string& text) {
        switch (phase) {
            case Phase::finished: return;
            case Phase::starting:
                phase = Phase::finished;
                detachCallbacks();
                finishStart(Failure{text});
                controlQueue.submit(TaskPriority::userInitiated, [self = shared_from_this()] { self->tearDown(); });
                return;
            case Phase::running:
                phase = Phase::reconnecting;
                // The loop thread reconnects, whether or not a reader collects.
                loopWake.notify_all();
                scheduler.post([self = shared_from_this(), failure = Failure{text}] {
                    if (!self->stopped && self->onInterruption) self->onInterruption(failure);
                });
                break;
            case Phase::reconnecting: break;
        }
        detachCallbacks();
        scheduleRetry();
    }

    void scheduleRetry() {
        if (retryEvent != nullptr) return;
        timeval due{};
        pa_gettimeofday(&due);
        pa_timeval_add(&due, static_cast<pa_usec_t>(options.retryDelay.count()) * PA_USEC_PER_MSEC);
        retryEvent = api()->time_new(api(), &due, &Session::retryDue, this);
    }

    static void retryDue(pa_mainloop_api* loopApi, pa_time_event* event, const timeval*, void* userdata) {
        auto& self = *static_cast<Session*>(userdata);
        loopApi->time_free(event);
        self.retryEvent = nullptr;
        if (self.phase != Phase::reconnecting) return;
        self.dropConnection();
        self.connectContext();
    }

    // Keeps the objects (they may be calling us right now) but hears nothing more of them.
    void detachCallbacks() {
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
        }
    }

    void dropStream() {
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        streamReady = false;
        sinkName.clear();
    }

    void dropConnection() {
        dropStream();
        if (context == nullptr) return;
        detachCallbacks();
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        contextReady = false;
    }

    // Any thread; the completion runs on the main thread.
    void finishStart(StartResult result) {
        scheduler.post([self = shared_from_this(), result = std::move(result)] {
            if (auto done = std::exchange(self->completion, nullptr)) done(result);
        });
    }
};

PulseAudioTapCapture::PulseAudioTapCapture(Scheduler& scheduler, Workers& controlQueue, Options options)
    : controlQueue_(controlQueue), session_(std::make_shared<Session>(scheduler, controlQueue, std::move(options))) {}

PulseAudioTapCapture::~PulseAudioTapCapture() { stop(); }

AudioRingBuffer& PulseAudioTapCapture::ring() { return session_->ring; }

std::uint64_t PulseAudioTapCapture::connectionAttempts() const { return session_->connectionAttempts.load(); }

void PulseAudioTapCapture::collect() {
    if (!stopped_) session_->collect();
}

void PulseAudioTapCapture::start(std::function<void(StartResult)> completion) {
    session_->completion = std::move(completion);
    session_->onInterruption = onInterruption;
    controlQueue_.submit(TaskPriority::userInitiated, [session = session_] { session->launch(); });
}

void PulseAudioTapCapture::stop() {
    if (stopped_) return;
    stopped_ = true;
    session_->stopped = true;
    controlQueue_.submit(TaskPriority::userInitiated, [session = session_] { session->tearDown(); });
}

}  // namespace vorlith::platform
