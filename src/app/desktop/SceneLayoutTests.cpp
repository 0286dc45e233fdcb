/*
 * Checks the layout arithmetic and the scene clock against worked numbers, with no window or host
 * process. A table drives make through the scale modes and through canvases it can't scale. The
 * pointer and press-region tests build on one fit layout, 1920 × 1080 in 2560 × 1600. The clock
 * test is a single sequence in which later values depend on the earlier starts and stops.
 */
#include "app/desktop/SceneLayout.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(SceneLayoutPlacement, EachScaleModePlacesTheCanvasAndSizesTheDrawable) {
    struct Case {
        const char* name;
        Size canvas;
        Size view;
        ScaleMode mode;
        double renderScale;
        Rect frame;
        Size pixels;
    };
    // A canvas larger than the view gets a negative origin: (2560 − 3840) / 2 = −640 and (1600 −
    // 2160) / 2 = −280. In the 0.75 row, 1441 × 0.75 = 1080.75 becomes 1081.
    const Case cases[] = {
        {"fill", {1920, 1080}, {2560, 1600}, ScaleMode::fill, 1, {0, 0, 2560, 1600}, {2560, 1600}},
        {"fit", {1920, 1080}, {2560, 1600}, ScaleMode::fit, 1, {0, 80, 2560, 1440}, {2560, 1440}},
        {"stretch", {1920, 1080}, {2560, 1600}, ScaleMode::stretch, 1, {0, 0, 2560, 1600}, {2560, 1440}},
        {"center", {1920, 1080}, {2560, 1600}, ScaleMode::center, 1, {320, 260, 1920, 1080}, {1920, 1080}},
        {"center of a larger canvas",
         {3840, 2160},
         {2560, 1600},
         ScaleMode::center,
         1,
         {-640, -280, 3840, 2160},
         {2560, 1440}},
        {"render scale 0.75 rounds halves away",
         {2560, 1441},
         {2560, 1441},
         ScaleMode::fit,
         0.75,
         {0, 0, 2560, 1441},
         {1920, 1081}},
        {"never below one pixel", {1, 1}, {1, 1}, ScaleMode::fill, 0.5, {0, 0, 1, 1}, {1, 1}},
        {"an empty canvas fills", {0, 1080}, {800, 600}, ScaleMode::center, 1, {0, 0, 800, 600}, {800, 600}},
        {"a canvas that is not finite fills",
         {INFINITY, 10},
         {800, 600},
         ScaleMode::fit,
         1,
         {0, 0, 800, 600},
         {800, 600}},
    };
    for (const Case& c : cases) {
        const SceneLayout layout = SceneLayout::make(c.canvas, c.view, c.mode, c.renderScale);
        EXPECT_EQ(layout.frame, c.frame) << c.name;
        EXPECT_EQ(layout.pixels, c.pixels) << c.name;
        EXPECT_EQ(layout.view, c.view) << c.name;
    }
}

TEST(SceneLayoutPointer, ViewPixelsMapIntoTheDrawableAndTheRightAndBottomEdgesLieOutside) {
    // The fit layout of 1920 × 1080 in 2560 × 1600 view pixels: 80 rows of black above and below.
    const SceneLayout layout = SceneLayout::make({1920, 1080}, {2560, 1600}, ScaleMode::fit, 0.5);
    ASSERT_EQ(layout.pixels, (Size{1280, 720}));
    // The render scale halves the drawable but not the frame: (1280, 800) lies 1280 / 2560 = 0.5
    // across and (800 − 80) / 1440 = 0.5 down, hence drawable pixel (640, 360).
    EXPECT_EQ(layout.pointer({1280, 800}), (Point{640, 360}));
    EXPECT_EQ(layout.pointer({0, 80}), (Point{0, 0}));
    EXPECT_FALSE(layout.pointer({100, 79}));
    EXPECT_FALSE(layout.pointer({2560, 800})) << "the right edge";
    EXPECT_FALSE(layout.pointer({100, 1520})) << "the bottom edge";
    EXPECT_FALSE(layout.pointer({NAN, 100}));
    // Built by hand to get a frame without width, which pointer must turn down before it divides
    // by it.
    const SceneLayout empty{{100, 100}, {0, 0, 0, 10}, {1, 1}};
    EXPECT_FALSE(empty.pointer({0, 0}));
}

TEST(SceneLayoutPressRegions, DrawablePixelsBecomeHostViewPointsClippedToTheView) {
    const SceneLayout layout = SceneLayout::make({1920, 1080}, {2560, 1600}, ScaleMode::fit, 1);
    // At scale 2, the 80 pixel rows above the picture become 40 points.
    EXPECT_EQ(layout.pressRegions({{0, 0, 2560, 1440}}, 2), (std::vector<Rect>{{0, 40, 1280, 720}}));
    // Beyond the view's bottom: clipped; wholly outside: dropped; empty: dropped.
    EXPECT_EQ(layout.pressRegions({{0, 1400, 100, 400}, {3000, 0, 10, 10}, {5, 5, 0, 3}}, 2),
              (std::vector<Rect>{{0, 740, 50, 60}}));
    // Fractions grow to whole points.
    EXPECT_EQ(layout.pressRegions({{1, 1, 2, 2}}, 2), (std::vector<Rect>{{0, 40, 2, 2}}));
}

TEST(SceneClockTime, TheClockStandsWhileStoppedAndNeverRunsBackwards) {
    SceneClock clock;
    EXPECT_EQ(clock.time(50), 0);
    clock.start(100);
    clock.start(120);  // a running clock keeps its start
    EXPECT_EQ(clock.time(110), 10);
    EXPECT_EQ(clock.time(90), 0) << "before its start it shows what it played";
    // Stopping adds 130 − 100 = 30 to played; the stretch from 200 then adds 1.5 to that.
    clock.stop(130);
    EXPECT_EQ(clock.played, 30);
    EXPECT_EQ(clock.time(1000), 30);
    clock.start(200);
    EXPECT_EQ(clock.time(201.5), 31.5);
}

}  // namespace
}  // namespace vorlith
