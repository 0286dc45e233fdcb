/*
 * Checks the frame lookup on sheets of three frames, none and one.
 */
#include "scene/draw/WESceneDrawPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

WESceneSheet sheetOf(const std::vector<double>& durations) {
    std::vector<WETextureFrame> frames;
    for (const double duration : durations) frames.push_back({0, duration, 0, 0, 1, 0, 0, 1});
    return WESceneSheet(frames, {});
}

TEST(WESceneSheetTiming, TheFrameShownAtATime) {
    const auto sheet = sheetOf({0.1, 0, 0.2});
    ASSERT_EQ(sheet.ends.size(), 3u);
    // The zero duration comes out as 1/60 s, so the ends are about 0.1, 0.1167 and 0.3167.
    EXPECT_NEAR(sheet.ends[1], 0.1 + 1.0 / 60, 1e-12);
    // 0.35 wraps at 0.3167 to 0.033, inside frame 0; 0.1 equals the first end and so belongs to
    // frame 1.
    const std::pair<double, std::size_t> cases[] = {
        {0.35, 0},
        {0.2, 2},
        {0, 0},
        {-1, 0},
        {0.1, 1},
        {0.05, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [time, frame] : cases) EXPECT_EQ(sheetFrame(sheet, time), frame) << time;
    EXPECT_EQ(sheetFrame(sheetOf({}), 1), 0u);
    EXPECT_EQ(sheetFrame(sheetOf({0.5}), 0.7), 0u);
}

}  // namespace
}  // namespace vorlith
