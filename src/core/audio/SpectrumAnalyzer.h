#pragma once

#include "platform/audio/RealFourierTransform.h"

#include <array>
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

namespace vorlith {

// Turns 2048 frames of stereo audio into 128 smoothed levels in 0 ... 1: for each channel,
// 64 bands spaced logarithmically from 20 Hz to 16 kHz, left channel first. Levels rise
// quickly and fall slowly between calls, so one analyzer follows one stream.
class SpectrumAnalyzer {
public:
    static constexpr std::size_t kWindowSize = 2048;
    static constexpr std::size_t kBinCount = kWindowSize / 2;
    static constexpr std::size_t kBandCount = 64;
    static constexpr std::size_t kLevelCount = 2 * kBandCount;

    // The largest magnitude of the bins `lower` ... `upper`.
    struct Bins {
        std::size_t lower;
        std::size_t upper;
        bool operator==(const Bins&) const = default;
    };
    // A band narrower than one bin: interpolated between bins `lower` and `lower` + 1.
    struct Between {
        std::size_t lower;
        float fraction;
        bool operator==(const Between&) const = default;
    };
    using Band = std::variant<Bins, Between>;

    // `sampleRate` in hertz, greater than 0.
    explicit SpectrumAnalyzer(double sampleRate);

    // Both spans hold `kWindowSize` samples. Returns the new levels.
    std::vector<float> process(std::span<const float> left, std::span<const float> right);

    double sampleRate() const { return sampleRate_; }
    const std::array<Band, kBandCount>& bands() const { return bands_; }
    // The 65 band edges in hertz, from 20 Hz to 16 kHz.
    static std::array<double, kBandCount + 1> bandEdges();

private:
    void analyze(std::span<const float> samples, std::size_t channel);

    double sampleRate_;
    platform::RealFourierTransform dft_;
    std::array<float, kWindowSize> window_{};
    std::array<Band, kBandCount> bands_{};
    std::array<float, kLevelCount> levels_{};
    std::array<float, kWindowSize> windowed_{};
    std::array<float, kBinCount> outReal_{};
    std::array<float, kBinCount> outImag_{};
    std::array<float, kBinCount> magnitudes_{};
};

}  // namespace vorlith
