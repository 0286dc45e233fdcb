/*
 * Checks the placement function against a table in which each row gives the video's pixels, the
 * surface in points, the scale and the mode, with the exact frame and gravity expected. One loop
 * runs all the rows and compares whole placements. Most rows exercise `center`, the mode whose
 * result depends on the video's size and the scale.
 */
#include "lockscreen/LockScreenVideoLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using namespace LockScreenVideoLayout;
using ScaleMode = LockScreenManifest::ScaleMode;

TEST(LockScreenVideoLayout, PlacesTheVideoForEachScaleMode) {
    struct Case {
        const char* name;
        Size video;
        Size surface;
        double scale;
        ScaleMode mode;
        Placement expected;
    };
    // NaN compares false with everything, so a guard written as `scale <= 0` would let it through;
    // the last row covers that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For the larger video, 3840x2160 pixels at scale 2 are 1920x1080 points, so x is (1512 -
    // 1920) / 2 = -204 and y is (982 - 1080) / 2 = -49. With the odd overhang, (1000 - 1001) / 2 =
    // -0.5 must land on -1, not 0.
    const Case cases[] = {
        {"fill", {3840, 2160}, {1512, 982}, 2, ScaleMode::fill, {{0, 0, 1512, 982}, Gravity::aspectFill}},
        {"fit", {100, 50}, {1512, 982}, 2, ScaleMode::fit, {{0, 0, 1512, 982}, Gravity::aspect}},
        {"fit, sizes unknown", {0, 0}, {800, 600}, 0, ScaleMode::fit, {{0, 0, 800, 600}, Gravity::aspect}},
        {"stretch", {1, 1}, {800, 600}, 1, ScaleMode::stretch, {{0, 0, 800, 600}, Gravity::stretch}},
        {"center, larger video",
         {3840, 2160},
         {1512, 982},
         2,
         ScaleMode::center,
         {{-204, -49, 1920, 1080}, Gravity::stretch}},
        {"center, odd overhang",
         {1001, 500},
         {1000, 700},
         1,
         ScaleMode::center,
         {{-1, 100, 1001, 500}, Gravity::stretch}},
        {"center, smaller video",
         {640, 360},
         {1000, 700},
         2,
         ScaleMode::center,
         {{340, 260, 320, 180}, Gravity::stretch}},
        {"center, video size unknown", {0, 0}, {1512, 982}, 2, ScaleMode::center, {{0, 0, 1512, 982}, Gravity::aspect}},
        {"center, no height", {1920, 0}, {1512, 982}, 2, ScaleMode::center, {{0, 0, 1512, 982}, Gravity::aspect}},
        {"center, no scale", {1920, 1080}, {1512, 982}, 0, ScaleMode::center, {{0, 0, 1512, 982}, Gravity::aspect}},
        {"center, negative scale",
         {1920, 1080},
         {1512, 982},
         -2,
         ScaleMode::center,
         {{0, 0, 1512, 982}, Gravity::aspect}},
        {"center, scale not a number",
         {1920, 1080},
         {1512, 982},
         nan,
         ScaleMode::center,
         {{0, 0, 1512, 982}, Gravity::aspect}},
    };
    for (const auto& entry : cases) {
        const Placement placement = frame(entry.video, entry.surface, entry.scale, entry.mode);
        // The message leaves the gravity out, so a failure that prints the expected frame points
        // to the gravity.
        EXPECT_EQ(placement, entry.expected)
            << entry.name << ": origin " << placement.frame.x << "," << placement.frame.y << " size "
            << placement.frame.width << "x" << placement.frame.height;
    }
}

}  // namespace
}  // namespace vorlith
