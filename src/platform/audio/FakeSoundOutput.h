#pragma once

#include "platform/audio/SoundOutput.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// A sound output on a virtual clock: nothing plays until the test pulls frames, which it
// does only while the output runs, exactly as a real stream would ask for them.
class FakeSoundOutput final : public SoundOutput {
public:
    explicit FakeSoundOutput(double rate = 48000) : rate_(rate) {}

    double sampleRate() const override { return rate_; }
    void start() override {
        ++starts;
        if (failure) throw SoundOutputError(*failure);
        running_ = true;
    }
    void pause() override {
        ++pauses;
        running_ = false;
    }
    void stop() override {
        ++stops;
        running_ = false;
    }
    bool isRunning() const override { return running_; }

    // Plays `count` frames: renders them when running, silence otherwise (the time passes
    // either way). Returns what was heard, interleaved.
    std::vector<float> pull(std::int64_t count) {
        std::vector<float> heard(static_cast<std::size_t>(count) * 2, 0.0f);
        if (running_ && render) render(heard);
        if (running_) played += count;
        return heard;
    }
    // As the sound server would after the device changed.
    void changeConfiguration() {
        if (onConfigurationChange) onConfigurationChange();
    }

    std::optional<std::string> failure;  // the next starts fail with this text
    int starts = 0, pauses = 0, stops = 0;
    std::int64_t played = 0;

private:
    double rate_;
    bool running_ = false;
};

}  // namespace vorlith::platform
