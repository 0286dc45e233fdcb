#include "core/import/VideoVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

constexpr std::int64_t noCap = VideoVariant::noFrameRateCap;

struct TargetCase {
    std::int64_t sourceWidth, sourceHeight;
    double sourceRate;
    std::int64_t displayWidth, displayHeight;
    ScaleMode mode;
    double quality;
    std::int64_t cap;
    std::optional<VideoVariant> expected;
};

TEST(VideoVariantTarget, PicksTheCopyWorthMaking) {
    const TargetCase cases[] = {
        {3840, 2160, 60, 1920, 1080, ScaleMode::fill, 1.0, noCap, std::nullopt},
        {3840, 2160, 60, 1920, 1080, ScaleMode::fill, 0.75, noCap, VideoVariant{1440, 810, 60}},
        {3840, 2160, 60, 1920, 1080, ScaleMode::fit, 0.5, noCap, VideoVariant{960, 540, 60}},
        {1920, 1080, 30, 2560, 1440, ScaleMode::fill, 0.5, noCap, VideoVariant{1280, 720, 30}},
        {1920, 1080, 30, 3840, 2160, ScaleMode::fill, 0.75, noCap, std::nullopt},
        {1920, 1080, 60, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        {1920, 1080, 29.97, 1920, 1080, ScaleMode::fill, 1.0, 30, std::nullopt},
        {1920, 1080, 60, 1920, 1080, ScaleMode::fill, 1.0, 59, std::nullopt},
        {1921, 1081, 60, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        {1921, 1081, 24, 5120, 2880, ScaleMode::center, 0.5, noCap, VideoVariant{960, 540, 24}},
        {1441, 811, 30, 1441, 811, ScaleMode::fill, 0.5, noCap, VideoVariant{720, 406, 30}},
        {1442, 812, 30, 1442, 812, ScaleMode::fill, 0.5, noCap, VideoVariant{722, 406, 30}},
        {100, 100, 30, 1, 1, ScaleMode::fill, 0.5, noCap, VideoVariant{2, 2, 30}},
        // A share of exactly 0.75 is still made.
        {1920, 1080, 40, 1920, 1080, ScaleMode::fill, 1.0, 30, VideoVariant{1920, 1080, 30}},
        // The cap at exactly 0.99 of the source rate lowers nothing.
        {1920, 1080, 100, 1920, 1080, ScaleMode::fill, 1.0, 99, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << "@" << c.sourceRate << " on "
                                          << c.displayWidth << "x" << c.displayHeight << " q" << c.quality);
        EXPECT_EQ(VideoVariant::target(c.sourceWidth, c.sourceHeight, c.sourceRate, c.displayWidth, c.displayHeight,
                                       c.mode, c.quality, c.cap),
                  c.expected);
    }
}

TEST(VideoVariantTarget, RefusesUnusableInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const TargetCase cases[] = {
        {1, 1080, 30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1, 30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 0, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, -30, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, infinity, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, nan, 1920, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 0, 1080, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 0, ScaleMode::fill, 0.5, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, 0, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, nan, noCap, std::nullopt},
        {1920, 1080, 30, 1920, 1080, ScaleMode::fill, 0.5, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoVariant::target(c.sourceWidth, c.sourceHeight, c.sourceRate, c.displayWidth, c.displayHeight,
                                       c.mode, c.quality, c.cap),
                  std::nullopt);
}

TEST(VideoVariantTarget, CenterIgnoresTheDisplaySize) {
    for (const std::int64_t side : {1, 640, 7680})
        EXPECT_EQ(VideoVariant::target(1920, 1080, 30, side, side, ScaleMode::center, 0.5, noCap),
                  (VideoVariant{960, 540, 30}));
}

}  // namespace
}  // namespace vorlith
