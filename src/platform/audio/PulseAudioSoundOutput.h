#pragma once

#include "platform/audio/SoundOutput.h"

#include <memory>
#include <string>

namespace vorlith::platform {

// A playback stream on the sound server's default sink through libpulse (PulseAudio, or
// PipeWire's Pulse server), 32-bit float stereo at a fixed rate the server converts from.
// Control calls wait for the server's answers with a time-out; the stream is filled on
// libpulse's own thread. Moving to another sink, or losing the server, is reported through
// `onConfigurationChange`; the next `start` then opens everything afresh.
class PulseAudioSoundOutput final : public SoundOutput {
public:
    struct Options {
        std::string server;  // empty for the session's own
        double sampleRate = 48000;
        // How much sound the server keeps queued ahead of what is heard.
        double latencySeconds = 0.05;
        std::string name = "Scene sounds";
    };

    explicit PulseAudioSoundOutput(Options options);
    PulseAudioSoundOutput() : PulseAudioSoundOutput(Options{}) {}
    ~PulseAudioSoundOutput() override;
    PulseAudioSoundOutput(const PulseAudioSoundOutput&) = delete;
    PulseAudioSoundOutput& operator=(const PulseAudioSoundOutput&) = delete;

    double sampleRate() const override { return options_.sampleRate; }
    void start() override;
    void pause() override;
    void stop() override;
    bool isRunning() const override;

private:
    struct Connection;
    Options options_;
    std::shared_ptr<Connection> connection_;
    bool running_ = false;
};

}  // namespace vorlith::platform
