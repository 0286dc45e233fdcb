/*
 * Checks the conversions with exact numbers, for a primary away from the root's origin and for
 * scales 1 and 2.
 */
#include "platform/windowing/ScreenSpace.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(ScreenSpace, PrimaryBottomLeftIsTheOriginWhereverTheServerPlacesIt) {
    // Secondary at root (0,0) 1280x1024, primary to its right at (1280,0) 1920x1080.
    ScreenSpace space(PixelRect{1280, 0, 1920, 1080}, 1);
    EXPECT_EQ(space.toGlobal(PixelRect{1280, 0, 1920, 1080}), (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(space.toGlobal(PixelRect{0, 0, 1280, 1024}), (ScreenRect{-1280, 56, 1280, 1024}));
    EXPECT_EQ(space.toGlobal(1280, 0), (ScreenPoint{0, 1080}));
    // 1300 - 1280 is 20 across, and 1080 - 1079 is 1 up from the bottom edge.
    EXPECT_EQ(space.toGlobal(1300, 1079), (ScreenPoint{20, 1}));
}

TEST(ScreenSpace, RoundTripsThroughPixelsAtEveryScale) {
    for (double scale : {1.0, 2.0}) {
        ScreenSpace space(PixelRect{0, 0, 2560, 1440}, scale);
        PixelRect pixels{100, 200, 640, 480};
        // At scale 2 the rect becomes (50, 380, 320, 240), and 1440 - (380 + 240) * 2 gives back
        // 200.
        EXPECT_EQ(space.toPixels(space.toGlobal(pixels)), pixels) << scale;
    }
    ScreenSpace doubled(PixelRect{0, 0, 2560, 1440}, 2);
    EXPECT_EQ(doubled.toGlobal(PixelRect{0, 0, 2560, 1440}), (ScreenRect{0, 0, 1280, 720}));
}

}  // namespace
}  // namespace vorlith::platform
