#pragma once

#include "platform/audio/AudioTapCapture.h"

#include <cassert>
#include <utility>
#include <vector>

namespace vorlith::platform {

// A capture whose start ends when the test says so. Frames go into its real ring through
// `play`; its completion and interruption run on the test's thread, never inside `start`.
class FakeAudioTapCapture final : public AudioTapCapture {
public:
    AudioRingBuffer& ring() override { return ring_; }
    void start(std::function<void(StartResult)> completion) override {
        ++starts;
        completion_ = std::move(completion);
    }
    void stop() override { ++stops; }
    void collect() override {
        ++collects;
        for (const auto& frames : std::exchange(kept_, {})) play(frames);
    }

    bool isStarting() const { return static_cast<bool>(completion_); }
    // Ends the pending start with a sample rate or a failure.
    void finishStart(StartResult result) {
        assert(completion_);
        auto completion = std::exchange(completion_, nullptr);
        completion(std::move(result));
    }
    void interrupt(const std::string& description) {
        if (onInterruption) onInterruption(Failure{description});
    }
    // Appends interleaved stereo frames, as one capture cycle.
    void play(const std::vector<float>& interleaved) {
        AudioBuffer buffer{2, static_cast<std::uint32_t>(interleaved.size() * sizeof(float)), interleaved.data()};
        ring_.write({&buffer, 1});
    }

    // Keeps interleaved stereo frames until the reader collects, as a capture that reads
    // on the reader's thread does.
    void keepForCollect(std::vector<float> interleaved) { kept_.push_back(std::move(interleaved)); }

    int starts = 0;
    int stops = 0;
    int collects = 0;

private:
    AudioRingBuffer ring_;
    std::vector<std::vector<float>> kept_;
    std::function<void(StartResult)> completion_;
};

}  // namespace vorlith::platform
