#pragma once

#include "platform/audio/AudioTapCapture.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vorlith::platform {

// Captures the monitor of the sound server's default sink through libpulse (PulseAudio, or
// PipeWire's Pulse server) as 32-bit float stereo at the sink's own rate. The stream
// follows the default sink when it changes, is never moved to another source by the server
// (so it can never end up on a microphone), and does not keep an idle sink awake. When the
// server goes away after a successful start, the loss is reported once and the capture
// reconnects on its own, at the rate it started with.
//
// Set-up and tear-down run on `controlQueue`, which must be serial and is shared by every
// capture of one owner. The stream is read on a thread of the capture's own until the
// reader first calls `collect`; from then on, while the stream runs, it is read in
// `collect`, and the thread wakes only to reconnect.
class PulseAudioTapCapture final : public AudioTapCapture {
public:
    struct Options {
        // The server to connect to; empty for the session's own.
        std::string server;
        // How long to wait after a loss before each attempt to reconnect.
        std::chrono::milliseconds retryDelay{1000};
    };

    // `scheduler` and `controlQueue` must outlive the capture's background work.
    PulseAudioTapCapture(Scheduler& scheduler, Workers& controlQueue, Options options);
    PulseAudioTapCapture(Scheduler& scheduler, Workers& controlQueue)
        : PulseAudioTapCapture(scheduler, controlQueue, Options{}) {}
    // Stops, so nothing keeps capturing for an owner that forgot to.
    ~PulseAudioTapCapture() override;
    PulseAudioTapCapture(const PulseAudioTapCapture&) = delete;
    PulseAudioTapCapture& operator=(const PulseAudioTapCapture&) = delete;

    AudioRingBuffer& ring() override;
    void collect() override;
    void start(std::function<void(StartResult)> completion) override;
    void stop() override;

    // How many times it has connected to the sound server or tried to: once for the start,
    // once more for every attempt to reconnect after a loss. Any thread.
    std::uint64_t connectionAttempts() const;

private:
    struct Session;
    Workers& controlQueue_;
    std::shared_ptr<Session> session_;
    bool stopped_ = false;
};

}  // namespace vorlith::platform
