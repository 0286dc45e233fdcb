#pragma once

#include "core/audio/SpectrumAnalyzer.h"
#include "platform/audio/AudioTapCapture.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialWorkers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorlith {

// The spectrum of what the system plays, 30 times a second while capturing: 128 levels
// from a `SpectrumAnalyzer` over the newest 2048 captured frames. Nothing is delivered
// until some level was above 0 once; after that a silent stream (no new frames for five
// ticks) delivers levels falling to 0. Failures are logged once per run, under "Audio".
// Main thread only.
class SystemAudioSpectrum {
public:
    // Makes the capture of one start; its set-up and tear-down go to `controlQueue`.
    using MakeCapture = std::function<std::shared_ptr<platform::AudioTapCapture>(platform::Workers& controlQueue)>;

    static constexpr platform::Duration kTickInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    static constexpr platform::Duration kTickTolerance = std::chrono::nanoseconds(1'000'000'000 / 300);
    // Ticks without new frames after which the levels are fed silence.
    static constexpr int kSilentTicks = 5;

    // `scheduler` and `workers` must outlive this object and the captures it made.
    SystemAudioSpectrum(platform::Scheduler& scheduler, platform::Workers& workers, MakeCapture makeCapture);
    ~SystemAudioSpectrum();
    SystemAudioSpectrum(const SystemAudioSpectrum&) = delete;
    SystemAudioSpectrum& operator=(const SystemAudioSpectrum&) = delete;

    // Receives each level array.
    std::function<void(std::span<const float> levels)> onSpectrum;
    // Whether the owner wants capture running; kept by the owner, not read here.
    bool isActive = false;

    // Starts a new capture; the caller has stopped any earlier one.
    void startCapture();
    void stopCapture();
    void logFailureOnce(const std::string& text);

    bool isCapturing() const { return capture_ != nullptr; }
    bool isTicking() const { return timer_.isPending(); }
    bool hasAnalyzer() const { return analyzer_.has_value(); }

private:
    void startTimer();
    void scheduleTick();
    void tick();

    platform::Scheduler& scheduler_;
    MakeCapture makeCapture_;
    platform::SerialWorkers controlQueue_;
    platform::Logger log_;
    std::shared_ptr<platform::AudioTapCapture> capture_;
    std::optional<SpectrumAnalyzer> analyzer_;
    platform::Timer timer_;
    platform::ContinuousInstant nextTick_{};
    bool heardAudio_ = false;
    int emptyTicks_ = 0;
    bool didLogFailure_ = false;
    std::array<float, SpectrumAnalyzer::kWindowSize> left_{};
    std::array<float, SpectrumAnalyzer::kWindowSize> right_{};
    std::int64_t readMark_ = 0;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
