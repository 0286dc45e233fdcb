/*
 * Turns one window of samples per channel into levels between 0 and 1. The constructor fixes the
 * Hann window and, for the given sample rate, which transform bins feed each band; `process` then
 * runs `analyze` for left and right in turn. Both share the scratch arrays, but each writes its
 * own half of `levels_`, the one state carried from call to call, on which the smoothing depends.
 */
#include "core/audio/SpectrumAnalyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace vorlith {

namespace {

constexpr double kLowestHertz = 20.0;
constexpr double kHighestHertz = 16'000.0;
// The transform's coefficients are twice the DFT's; a full-scale sine under the Hann
// window then peaks at 1024 (2 × 2048 / 4), which this brings to 1, that is 0 dB.
constexpr float kMagnitudeScale = 1.0f / 1024.0f;
// Keeps the logarithm finite for a magnitude of 0. It equals −180 dB, far below the silent end, so
// it still maps to level 0.
constexpr float kFloor = 1e-9f;
// Levels map −70 dB ... −10 dB onto 0 ... 1.
constexpr float kSilentDecibels = -70.0f;
constexpr float kDecibelRange = 60.0f;
constexpr float kRise = 0.6f;
constexpr float kFall = 0.15f;
// A falling level shrinks by a factor and would otherwise linger just above 0 instead of reaching
// it.
constexpr float kSnapToZero = 0.001f;

}  // namespace

std::array<double, SpectrumAnalyzer::kBandCount + 1> SpectrumAnalyzer::bandEdges() {
    std::array<double, kBandCount + 1> edges{};
    edges[0] = kLowestHertz;
    for (std::size_t k = 1; k <= kBandCount; ++k) {
        edges[k] = kLowestHertz * std::pow(kHighestHertz / kLowestHertz, static_cast<double>(k) / kBandCount);
    }
    return edges;
}

SpectrumAnalyzer::SpectrumAnalyzer(double sampleRate) : sampleRate_(sampleRate), dft_(kWindowSize) {
    assert(sampleRate > 0);
    for (std::size_t n = 0; n < kWindowSize; ++n) {
        window_[n] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kWindowSize)));
    }
    const double binWidth = sampleRate / kWindowSize;
    const auto edges = bandEdges();
    constexpr double lastBin = kBinCount - 1;
    for (std::size_t j = 0; j < kBandCount; ++j) {
        const double a = edges[j];
        const double b = edges[j + 1];
        const double lower = std::max(1.0, std::ceil(a / binWidth));
        // A bin exactly on edge `b` belongs to the next band, so neighbouring bands share no bin.
        // At 48 kHz the last band covers 614.96 to 682.67 bin widths and gets bins 615 to 682.
        const double upper = std::min(std::ceil(b / binWidth) - 1.0, lastBin);
        if (upper >= lower) {
            bands_[j] = Bins{static_cast<std::size_t>(lower), static_cast<std::size_t>(upper)};
            continue;
        }
        double centre = std::sqrt(a * b) / binWidth;
        centre = centre <= 1.0 ? 1.0 : std::min(centre, lastBin);
        // Reading `lower` + 1 must stay inside the array. A band beyond the last bin, as at a rate
        // of 8 kHz, becomes bin 1022 with fraction 1, which is bin 1023.
        const double below = std::min(std::floor(centre), lastBin - 1.0);
        bands_[j] = Between{static_cast<std::size_t>(below), static_cast<float>(centre - below)};
    }
}

std::vector<float> SpectrumAnalyzer::process(std::span<const float> left, std::span<const float> right) {
    analyze(left, 0);
    analyze(right, 1);
    return {levels_.begin(), levels_.end()};
}

void SpectrumAnalyzer::analyze(std::span<const float> samples, std::size_t channel) {
    assert(samples.size() == kWindowSize);
    for (std::size_t n = 0; n < kWindowSize; ++n) windowed_[n] = samples[n] * window_[n];
    dft_.forward(windowed_, outReal_, outImag_);
    for (std::size_t k = 0; k < kBinCount; ++k) {
        magnitudes_[k] = std::sqrt(outReal_[k] * outReal_[k] + outImag_[k] * outImag_[k]);
    }
    for (std::size_t i = 0; i < kBandCount; ++i) {
        float m = 0.0f;
        if (const auto* bins = std::get_if<Bins>(&bands_[i])) {
            m = *std::max_element(magnitudes_.begin() + static_cast<std::ptrdiff_t>(bins->lower),
                                  magnitudes_.begin() + static_cast<std::ptrdiff_t>(bins->upper) + 1);
        } else {
            const auto& between = std::get<Between>(bands_[i]);
            const float below = magnitudes_[between.lower];
            m = below + (magnitudes_[between.lower + 1] - below) * between.fraction;
        }
        const float v = std::max(m * kMagnitudeScale, kFloor);
        float t = (20.0f * std::log10(v) - kSilentDecibels) / kDecibelRange;
        t = t <= 0.0f ? 0.0f : std::min(t, 1.0f);
        float& level = levels_[channel * kBandCount + i];
        // Moves part of the way to the target: from 0 towards 1 gives 0.6, then 0.84.
        float next = level + (t - level) * (t > level ? kRise : kFall);
        if (next < kSnapToZero) next = 0.0f;
        level = next;
    }
}

}  // namespace vorlith
