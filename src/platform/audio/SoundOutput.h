#pragma once

#include "platform/base/Error.h"

#include <functional>
#include <span>

namespace vorlith::platform {

// A sound output could not start.
class SoundOutputError : public Error {
public:
    using Error::Error;
};

// A playback stream of interleaved stereo 32-bit floats that pulls its sound from `render`
// on a thread of its own while it runs. Control calls come from one thread at a time.
class SoundOutput {
public:
    // Fills every sample of `frames` (interleaved left, right); runs on the output's thread
    // and must not wait for anything but short locks.
    using Render = std::function<void(std::span<float> frames)>;

    virtual ~SoundOutput() = default;

    virtual double sampleRate() const = 0;
    // Starts or resumes pulling; a stream lost to a device change or a restarted sound
    // server is opened again. Throws `SoundOutputError`.
    virtual void start() = 0;
    // Stops pulling and keeps the stream for a quick resume.
    virtual void pause() = 0;
    // Closes the stream; a later start opens a new one.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Set before the first start.
    Render render;
    // The stream moved to another device or was lost; called on any thread.
    std::function<void()> onConfigurationChange;
};

}  // namespace vorlith::platform
