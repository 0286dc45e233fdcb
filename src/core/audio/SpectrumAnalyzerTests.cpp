/*
 * Checks the band table and the level smoothing of `SpectrumAnalyzer` against values worked out by
 * hand. The tones complete a whole number of cycles in the window, so their peak magnitude is
 * known exactly, and `bandHolding` finds the level to look at. Levels persist inside an analyzer,
 * so each test that processes audio makes a new one.
 */
#include "core/audio/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlith {
namespace {

using Bins = SpectrumAnalyzer::Bins;
using Between = SpectrumAnalyzer::Between;

// A sine centred on bin `bin` of the 2048-point window, so all of it lands in that bin.
std::vector<float> sineAtBin(std::size_t bin, double amplitude) {
    std::vector<float> samples(SpectrumAnalyzer::kWindowSize);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(bin * n) / SpectrumAnalyzer::kWindowSize));
    }
    return samples;
}

const std::vector<float> kSilence(SpectrumAnalyzer::kWindowSize, 0.0f);

// The band whose bins hold `bin`.
std::size_t bandHolding(const SpectrumAnalyzer& analyzer, std::size_t bin) {
    // Interpolated bands are passed over, so `bin` must be high enough to lie in a `Bins` band.
    for (std::size_t i = 0; i < SpectrumAnalyzer::kBandCount; ++i) {
        if (const auto* bins = std::get_if<Bins>(&analyzer.bands()[i]);
            bins && bins->lower <= bin && bin <= bins->upper) {
            return i;
        }
    }
    // The failure is recorded but does not end the test, which goes on with band 0.
    ADD_FAILURE() << "no band holds bin " << bin;
    return 0;
}

TEST(SpectrumAnalyzer, BandEdgesRunLogarithmicallyFrom20HzTo16kHz) {
    auto edges = SpectrumAnalyzer::bandEdges();
    EXPECT_DOUBLE_EQ(edges[0], 20.0);
    // Halfway in band count is the geometric middle: 16000 / 20 is 800, so edge 32 is 20 × √800,
    // about 565.7 Hz.
    EXPECT_NEAR(edges[32], 20.0 * std::sqrt(800.0), 1e-9);
    EXPECT_NEAR(edges[64], 16'000.0, 1e-9);
    for (std::size_t k = 1; k < edges.size(); ++k)
        EXPECT_NEAR(edges[k] / edges[k - 1], std::pow(800.0, 1.0 / 64), 1e-12);
}

TEST(SpectrumAnalyzer, BandTablesAtTheCommonRates) {
    const struct {
        double rate;
        int betweenBands;
        // At 44.1 kHz a bin is about 21.53 Hz wide, so the top band runs from 669.3 to 743.04 bin
        // widths and holds bins 670 to 743.
        Bins top;
    } rates[] = {{48'000, 14, {615, 682}}, {44'100, 13, {670, 743}}};
    for (const auto& expected : rates) {
        SCOPED_TRACE(expected.rate);
        SpectrumAnalyzer analyzer(expected.rate);
        const auto& bands = analyzer.bands();
        int between = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (std::holds_alternative<Between>(bands[i])) {
                ++between;
                EXPECT_LT(i, 20u) << "only the lowest bands are narrower than a bin";
            }
        }
        EXPECT_EQ(between, expected.betweenBands);
        EXPECT_EQ(bands.back(), SpectrumAnalyzer::Band(expected.top));
        // Bins run upwards without gaps from the first `bins` band on, and never use bin 0.
        std::size_t previousUpper = 0;
        for (const auto& band : bands) {
            if (const auto* bins = std::get_if<Bins>(&band)) {
                EXPECT_GE(bins->lower, 1u);
                // Bin 0 is never used, so 0 can mean that no `Bins` band has come yet.
                if (previousUpper != 0) {
                    EXPECT_EQ(bins->lower, previousUpper + 1);
                }
                previousUpper = bins->upper;
            }
        }
    }
    SpectrumAnalyzer at48k(48'000);
    // The band from 20 to about 22.2 Hz lies wholly below bin 1 at 23.4375 Hz. Its centre, about
    // 0.9 bins, is raised to 1, which leaves a fraction of 0.
    EXPECT_EQ(at48k.bands()[0], SpectrumAnalyzer::Band(Between{1, 0.0f}));
    EXPECT_EQ(at48k.bands()[1], SpectrumAnalyzer::Band(Bins{1, 1}));
}

TEST(SpectrumAnalyzer, AFullScaleToneRisesBy60PercentAndFallsBy15PercentATick) {
    SpectrumAnalyzer analyzer(48'000);
    const std::size_t band = bandHolding(analyzer, 100);
    const auto tone = sineAtBin(100, 1.0);

    std::vector<float> levels;
    // Each call closes 60 % of the remaining gap to 1: 0.6, then 0.6 + 0.4 × 0.6 = 0.84, then 0.84
    // + 0.16 × 0.6 = 0.936.
    for (float expected : {0.6f, 0.84f, 0.936f}) {
        levels = analyzer.process(tone, kSilence);
        EXPECT_NEAR(levels[band], expected, 1e-6);
        EXPECT_EQ(levels[64 + band], 0.0f) << "the right channel is silent";
    }
    // Silence: 15 % of the way down per tick, then exactly 0 once below 0.001.
    float previous = levels[band];
    int ticks = 0;
    while (previous > 0.0f) {
        levels = analyzer.process(kSilence, kSilence);
        const float falling = previous * 0.85f;
        EXPECT_NEAR(levels[band], falling < 0.001f ? 0.0f : falling, 1e-6);
        previous = levels[band];
        // Ends the test if the level never reaches exactly 0, which would otherwise loop forever.
        ASSERT_LT(++ticks, 100);
    }
    // After 42 ticks 0.936 × 0.85^42 is still about 0.00102; the 43rd falls below 0.001 and is set
    // to 0.
    EXPECT_EQ(ticks, 43);
    EXPECT_EQ(levels, std::vector<float>(128, 0.0f));
}

TEST(SpectrumAnalyzer, ScalesTheDoubledTransformSoThatLevelsMatchTheDecibels) {
    // A sine at −40 dB is 30 dB above the floor of −70 dB: target 0.5, first level 0.3.
    // Taking the transform's magnitudes as plain DFT values would read −46 dB (0.24).
    SpectrumAnalyzer analyzer(48'000);
    const std::size_t band = bandHolding(analyzer, 300);
    auto levels = analyzer.process(kSilence, sineAtBin(300, 0.01));
    EXPECT_NEAR(levels[64 + band], 0.3f, 1e-4);
    EXPECT_EQ(levels[band], 0.0f) << "the left channel is silent";
}

TEST(SpectrumAnalyzer, SilenceGivesZeros) {
    SpectrumAnalyzer analyzer(44'100);
    EXPECT_EQ(analyzer.process(kSilence, kSilence), std::vector<float>(128, 0.0f));
}

}  // namespace
}  // namespace vorlith
