/*
 * These tests feed pointer positions, button edges and audio bins into an engine and read the
 * results straight from its record. No frame is run in between, so what is checked is the state
 * that waits for the next frame. Bad input such as NaN or infinity is mixed in to check that it
 * leaves the stored values sound.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using testing::scene::SceneItem;

// The positions are not checked against the size, so a caller that sets bin 150 has to ask for
// more than 150 bins.
std::vector<float> inputBins(const std::vector<std::pair<std::size_t, float>>& set, std::size_t size = 128) {
    std::vector<float> bins(size, 0.0f);
    for (const auto& [at, value] : set) bins[at] = value;
    return bins;
}

TEST(WESceneEngineInput, PointerPositionsAndLeaving) {
    SceneItem item;
    const auto engine = item.load();
    // A reference, so the checks below see each change the engine makes.
    const auto& r = engine->record();
    EXPECT_FALSE(r.pointerPixels);
    EXPECT_FALSE(r.interaction.away);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Step {
        std::optional<std::array<double, 2>> point;
        std::optional<std::array<double, 2>> stored;
        bool away;
    } steps[] = {
        {std::array<double, 2>{100, 50}, std::array<double, 2>{100, 50}, false},
        {std::array<double, 2>{nan, 10}, std::array<double, 2>{100, 50}, false},
        {std::nullopt, std::array<double, 2>{100, 50}, true},
        {std::array<double, 2>{1, -infinity}, std::array<double, 2>{100, 50}, true},
        {std::array<double, 2>{-3, 7}, std::array<double, 2>{-3, 7}, false},
    };
    // The steps share one engine and build on each other. The infinite point comes after leaving,
    // which shows that bad input does not clear the away flag.
    for (const Step& step : steps) {
        engine->setPointer(step.point);
        EXPECT_EQ(r.pointerPixels, step.stored);
        EXPECT_EQ(r.interaction.away, step.away);
    }
    // A press with a position moves the pointer back over the scene; one without leaves it.
    engine->setPointer(std::nullopt);
    // A press with no position while the pointer is away must not invent one, so the flag stays
    // set.
    engine->pointerButton(true, std::nullopt);
    EXPECT_TRUE(r.interaction.away);
    engine->pointerButton(false, std::array<double, 2>{8, 9});
    EXPECT_EQ(r.pointerPixels, (std::array<double, 2>{8, 9}));
    EXPECT_FALSE(r.interaction.away);
}

TEST(WESceneEngineInput, PressEdgesBetweenFrames) {
    struct Case {
        const char* name;
        bool downBefore;
        std::vector<bool> presses;
        bool pressed, down;
    } cases[] = {
        {"down, up, down: one press", false, {true, false, true}, true, true},
        {"down and up: still seen", false, {true, false}, true, false},
        {"down while down: none", true, {true}, false, true},
        {"release alone: none", true, {false}, false, false},
    };
    // Each case gets an engine of its own, because a press stays latched until a frame consumes it
    // and would leak into the next case.
    for (const Case& c : cases) {
        SceneItem item;
        const auto engine = item.load();
        auto& r = engine->record();
        // Set directly in the record, so the starting state does not itself count as a press.
        r.pointerDown = c.downBefore;
        for (const bool down : c.presses) engine->setPointerDown(down);
        EXPECT_EQ(r.pointerPressed, c.pressed) << c.name;
        EXPECT_EQ(r.pointerDown, c.down) << c.name;
    }
}

TEST(WESceneEngineInput, SpectrumCleanedAndFoldedIntoBands) {
    SceneItem item;
    const auto engine = item.load();
    const auto& r = engine->record();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

    // Of the 200 bins given, the first 128 count, so the 5.0 in bin 150 must not show up anywhere.
    // The negative, NaN and infinite bins become 0.
    engine->setAudioSpectrum(inputBins(
        {{0, 0.2f}, {1, 0.7f}, {2, -0.5f}, {3, nan}, {64, 0.1f}, {67, 0.9f}, {127, infinity}, {150, 5.0f}}, 200));
    EXPECT_EQ(r.spectrum.size(), 128u);
    EXPECT_EQ(r.spectrum[2], 0.0f);
    EXPECT_EQ(r.spectrum[3], 0.0f);
    EXPECT_EQ(r.spectrum[127], 0.0f);
    ASSERT_EQ(r.spectrumBands.size(), 6u);
    // Left and right alternate within a size, so even indexes are the left channel and odd ones
    // the right.
    const std::size_t sizes[] = {64, 64, 32, 32, 16, 16};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.spectrumBands[i].size(), sizes[i]) << i;
    EXPECT_EQ(r.spectrumBands[0][0], 0.2f);
    EXPECT_EQ(r.spectrumBands[0][1], 0.7f);
    EXPECT_EQ(r.spectrumBands[2][0], 0.7f);  // 32 left: bins 0 and 1
    EXPECT_EQ(r.spectrumBands[2][1], 0.0f);  // bins 2 and 3, both cleaned to 0
    EXPECT_EQ(r.spectrumBands[4][0], 0.7f);  // 16 left: bins 0 to 3
    EXPECT_EQ(r.spectrumBands[1][3], 0.9f);  // 64 right: bin 67
    EXPECT_EQ(r.spectrumBands[3][1], 0.9f);  // 32 right: bins 66 and 67
    EXPECT_EQ(r.spectrumBands[5][0], 0.9f);  // 16 right: bins 64 to 67
    EXPECT_EQ(r.spectrumBands[5][15], 0.0f);

    // The same spectrum again leaves the band lists as they were, storage included.
    const float* before = r.spectrumBands[0].data();
    // The length differs and the bad bins are now plain zeros, but the cleaned 128 values are the
    // same. An unchanged data pointer shows that the lists were not built again.
    engine->setAudioSpectrum(inputBins({{0, 0.2f}, {1, 0.7f}, {64, 0.1f}, {67, 0.9f}}, 130));
    EXPECT_EQ(r.spectrumBands[0].data(), before);

    // An empty list is all zeros; given twice it changes nothing the second time.
    engine->setAudioSpectrum({});
    EXPECT_EQ(r.spectrum, std::vector<float>(128, 0.0f));
    EXPECT_EQ(r.spectrumBands[4], std::vector<float>(16, 0.0f));
    const float* zeros = r.spectrumBands[4].data();
    // Three negative bins clean to 0 and the missing ones are 0 too, so this equals the empty
    // list.
    engine->setAudioSpectrum(std::vector<float>(3, -1.0f));
    EXPECT_EQ(r.spectrumBands[4].data(), zeros);
}

}  // namespace
}  // namespace vorlith
