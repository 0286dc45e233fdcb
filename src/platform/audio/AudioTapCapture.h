#pragma once

#include "platform/audio/AudioRingBuffer.h"

#include <functional>
#include <string>
#include <variant>

namespace vorlith::platform {

// Captures what the system plays, mixed to stereo, without muting it, into a ring of the
// newest frames. One object serves one start: once stopped it is not started again.
class AudioTapCapture {
public:
    // Why a capture could not start or stopped delivering.
    struct Failure {
        std::string description;
        bool operator==(const Failure&) const = default;
    };
    // The sample rate of the captured stream in hertz, or why there is none.
    using StartResult = std::variant<double, Failure>;

    virtual ~AudioTapCapture() = default;

    // Filled by the capture thread; read from the main thread.
    virtual AudioRingBuffer& ring() = 0;

    // Brings the ring up to date with what the source has delivered so far; main thread. A
    // reader that calls this before each read lets the capture keep deliveries for it
    // instead of waking a thread to store each one as it comes. Does nothing where the
    // ring fills on its own.
    virtual void collect() {}

    // Returns at once; `completion` runs later on the main thread, exactly once, unless the
    // capture is stopped first (then it may still run, and its owner ignores it).
    virtual void start(std::function<void(StartResult)> completion) = 0;

    // Returns at once; everything the start made is released in the background, after the
    // start's own work. Stopping again does nothing.
    virtual void stop() = 0;

    // After a successful start: the sound server went away or dropped the stream. Runs on
    // the main thread once per loss; the capture keeps trying to come back on its own and
    // fills the ring again when it does. Set before `start`.
    std::function<void(const Failure&)> onInterruption;
};

}  // namespace vorlith::platform
