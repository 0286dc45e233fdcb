/*
 * Checks the limits that Performance derives from the settings and the display. One table covers
 * the frame rates, another the render scale of each scene quality.
 */
#include "app/model/DisplayPlayback.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(Performance, FollowsTheFrameRateSettingAndTheDisplay) {
    struct Case {
        FrameRate rate;
        int displayMaximum;
        int framesPerSecond;
        std::optional<int> videoFramesPerSecond;
    };
    // The setting is held to what the display can do: fps30 on a display of 24 gives 24, while
    // fps60 on one of 120 stays 60. The standard setting gives 30 and leaves videos at their own
    // rate, hence no video value.
    const Case cases[] = {
        {FrameRate::fps60, 120, 60, 60},
        {FrameRate::display, 120, 120, 120},
        {FrameRate::standard, 120, 30, std::nullopt},
        {FrameRate::standard, 0, 30, std::nullopt},  // no reported rate counts as 60
        {FrameRate::display, 0, 60, 60},
        {FrameRate::fps30, 24, 24, 24},
        {FrameRate::fps15, 60, 15, 15},
        {FrameRate::fps15, 0, 15, 15},
    };
    for (const auto& testCase : cases) {
        AppSettings settings;
        settings.frameRate = testCase.rate;
        DisplayInfo display;
        display.maximumFramesPerSecond = testCase.displayMaximum;
        Performance performance(settings, display);
        // The rate's name is added to a failure, since the loop checks many cases on the same
        // line.
        EXPECT_EQ(performance.framesPerSecond, testCase.framesPerSecond) << toString(testCase.rate);
        EXPECT_EQ(performance.videoFramesPerSecond, testCase.videoFramesPerSecond) << toString(testCase.rate);
    }
}

TEST(Performance, RenderScaleFollowsSceneQuality) {
    AppSettings settings;
    // The three scales can be held exactly in binary, so comparing them with == is sound.
    for (auto [quality, expected] : {std::pair{SceneQuality::high, 1.0}, std::pair{SceneQuality::medium, 0.75},
                                     std::pair{SceneQuality::low, 0.5}}) {
        settings.sceneQuality = quality;
        EXPECT_EQ(Performance(settings, DisplayInfo{}).renderScale, expected);
    }
}

}  // namespace
}  // namespace vorlith
