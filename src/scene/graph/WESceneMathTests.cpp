/*
 * Checks the projections, inverses, quaternions and float conversion of the scene's linear algebra
 * against results worked out by hand. Points go through a matrix as homogeneous column vectors
 * with w = 1, and the raw four components are compared, so only the perspective test divides by w.
 * Matrix literals and indices are column by column: elements 12 to 14 of a 4 × 4 hold the
 * translation. Fallback results are compared exactly, while computed ones get a small tolerance
 * for rounding.
 */
#include "scene/graph/WESceneMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

WESceneVector4 mathApply(const WESceneMatrix& m, double x, double y, double z = 0) {
    return m * WESceneVector4{x, y, z, 1};
}

void expectNear(const WESceneVector4& actual, const WESceneVector4& expected) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "component " << i;
}

TEST(WESceneMath, FillMapsTheRectangleOntoTheClipSquare) {
    const auto m = WESceneMath::fill({0, 0, 100, 50});
    // Here the x scale is 2 / 100 and the y scale 2 / 50, both with offset -1, so corner (0, 0)
    // gives (-1, -1). Depth 0 lands on 0.5, the middle of the clip range.
    expectNear(mathApply(m, 0, 0), {-1, -1, 0.5, 1});
    expectNear(mathApply(m, 100, 50), {1, 1, 0.5, 1});
    expectNear(mathApply(m, 50, 25), {0, 0, 0.5, 1});
    // Scene depths -2000..2000 land in clip depths 1..0.
    EXPECT_NEAR(mathApply(m, 0, 0, -2000)[2], 1, 1e-12);
    EXPECT_NEAR(mathApply(m, 0, 0, 2000)[2], 0, 1e-12);
    // A top-down rectangle flips y.
    expectNear(mathApply(WESceneMath::fill({0, 50, 100, 0}), 0, 50), {-1, -1, 0.5, 1});
}

TEST(WESceneMath, FillOfAnEmptyAxisCollapsesItWithoutDividing) {
    // Both x edges are 7, so the scale becomes 0 and the offset -1 - 7 * 0 = -1: x = 123 lands on
    // -1 like any other finite x.
    const auto wide = WESceneMath::fill({7, 0, 7, 10});
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[12], -1);
    EXPECT_EQ(mathApply(wide, 123, 5)[0], -1);
    const auto flat = WESceneMath::fill({0, 3, 10, 3});
    EXPECT_EQ(flat[5], 0);
    EXPECT_EQ(flat[13], -1);
    for (double element : WESceneMath::fill({1, 1, 1, 1})) EXPECT_TRUE(std::isfinite(element));
}

TEST(WESceneMath, CoverProjectionFillsTheOutputAndCropsTheLongerAxis) {
    const auto m = WESceneMath::coverProjection({1920, 1080}, 1, {1000, 1000});
    // The larger of 1000 / 1920 and 1000 / 1080 wins, which is the height's ratio, about 0.926;
    // the smaller one would leave bars above and below.
    const double k = 1000.0 / 1080.0;
    // The canvas centre on the output centre; the height fills exactly.
    expectNear(mathApply(m, 960, 540), {0, 0, 0.5, 1});
    expectNear(mathApply(m, 960, 0), {0, -1, 0.5, 1});
    expectNear(mathApply(m, 960, 1080), {0, 1, 0.5, 1});
    // The width overflows equally on both sides.
    const double overflow = 1920 * k / 1000;
    // The overflow is about 1.778, so the canvas edges lie outside the clip range of -1 to 1 and
    // get cropped.
    EXPECT_NEAR(mathApply(m, 0, 540)[0], -overflow, 1e-12);
    EXPECT_NEAR(mathApply(m, 1920, 540)[0], overflow, 1e-12);
    // Zoom scales about the centre.
    const auto zoomed = WESceneMath::coverProjection({1920, 1080}, 2, {1000, 1000});
    EXPECT_NEAR(mathApply(zoomed, 960, 1080)[1], 2, 1e-12);
    EXPECT_NEAR(mathApply(zoomed, 960, 540)[1], 0, 1e-12);
}

TEST(WESceneMath, RectThenFillOfTheSameRectangleCoversTheClipSquare) {
    // The height is negative (20 down to -40), so this also covers a flipped rectangle: both
    // matrices carry the flip and it cancels in the product.
    const WESceneRect r{-30, 20, 50, -40};
    const auto m = WESceneMath::fill(r) * WESceneMath::rect(r);
    expectNear(mathApply(m, 0, 0), {-1, -1, 0.5, 1});
    expectNear(mathApply(m, 1, 1), {1, 1, 0.5, 1});
    expectNear(mathApply(WESceneMath::rect(r), 1, 1, 3), {50, -40, 3, 1});
}

TEST(WESceneMath, PerspectiveScalesByDepthAboutTheCanvasCentre) {
    const WESceneSize canvas{1920, 1080};
    const auto m = WESceneMath::perspective(canvas, 90);
    const double d = 540;  // half the canvas height at 90 degrees
    // The warp puts 1 - z / d into w, and `mathApply` leaves it there, so the scaling shows only
    // after this division.
    const auto project = [&](double x, double y, double z) {
        const auto p = mathApply(m, x, y, z);
        return std::array<double, 3>{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    };
    const auto flat = project(100, 200, 0);
    EXPECT_NEAR(flat[0], 100, 1e-9);
    EXPECT_NEAR(flat[1], 200, 1e-9);
    const double z = 135;
    // 540 / (540 - 135) = 4 / 3. For x = 100 the matrix gives 100 - 240 = -140 with w = 0.75,
    // which is the expected -186.67.
    const double scale = d / (d - z);
    const auto near = project(100, 200, z);
    EXPECT_NEAR(near[0], 960 + (100 - 960) * scale, 1e-9);
    EXPECT_NEAR(near[1], 540 + (200 - 540) * scale, 1e-9);
    // The matrix's whole z row is zero, so the warp flattens depth to 0 whatever z was.
    EXPECT_NEAR(near[2], 0, 1e-12);
    const auto centre = project(960, 540, -500);
    EXPECT_NEAR(centre[0], 960, 1e-9);
    EXPECT_NEAR(centre[1], 540, 1e-9);
}

TEST(WESceneMath, PerspectiveWithoutAnEyeDistanceIsNoWarp) {
    // 180 is outside the open range too, and NaN fails both comparisons, so each value takes the
    // early return.
    for (double fov : {0.0, -30.0, 180.0, 270.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(WESceneMath::perspective({1920, 1080}, fov), sceneIdentity()) << fov;
    }
}

TEST(WESceneMath, NormalMatrixIsTheInverseTransposeOrTheIdentity) {
    // Scale (2, 4, 8) and a rotation of 90 degrees about z: inverse-transpose by hand.
    WESceneMatrix m = sceneIdentity();
    // The columns are (0, 2, 0), (-4, 0, 0) and (0, 0, 8). They are perpendicular, so the inverse
    // transpose divides each by its squared length: -4 / 16 = -0.25. The translation of 99 must
    // have no effect.
    m[0] = 0, m[1] = 2, m[4] = -4, m[5] = 0, m[10] = 8, m[12] = 99;
    const auto n = WESceneMath::normalMatrix(m);
    const WESceneMatrix3 expected{0, 0.5, 0, -0.25, 0, 0, 0, 0, 0.125};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(n[i], expected[i], 1e-15) << i;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        WESceneMatrix matrix;
    };
    // The guard is strict, so a determinant of exactly 1e-12 still counts as degenerate. The NaN
    // is multiplied by a zero element in the determinant, yet 0 * NaN is NaN and reaches the
    // guard.
    const Case degenerate[] = {
        {"zero x scale", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"zero z scale", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"determinant exactly 1e-12", {1e-12, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"infinite element", {inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"NaN element", {1, nan, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : degenerate) EXPECT_EQ(WESceneMath::normalMatrix(c.matrix), sceneIdentity3()) << c.name;
    // Just above the guard still inverts.
    EXPECT_NEAR(WESceneMath::normalMatrix({2e-12, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})[0], 5e11, 1);
}

TEST(WESceneMath, InverseUndoesAPlacementAndGuardsDegenerateOnes) {
    WESceneMatrix3 r = WESceneQuaternion::axisAngle(0, 0, 1, 0.7).matrix();
    WESceneMatrix m = sceneIdentity();
    for (int c = 0; c < 3; ++c) {
        // Column c is scaled by c + 1, giving scales 1, 2 and 3 before the rotation and a
        // determinant of 6, far from the guard.
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[static_cast<std::size_t>(c * 3 + row)] * (c + 1);
    }
    m[12] = 10, m[13] = -20, m[14] = 5;
    const auto product = sceneInverse(m) * m;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], sceneIdentity()[i], 1e-12) << i;
    WESceneMatrix flat = sceneIdentity();
    flat[5] = 0;
    EXPECT_EQ(sceneInverse(flat), sceneIdentity());
}

TEST(WESceneMath, QuaternionsRotateAndComposeRightFirst) {
    const auto quarterZ = WESceneQuaternion::axisAngle(0, 0, 2, M_PI / 2);  // axis need not be unit
    const auto x = quarterZ.matrix();
    // x axis goes to y.
    EXPECT_NEAR(x[0], 0, 1e-15);
    EXPECT_NEAR(x[1], 1, 1e-15);
    const auto quarterX = WESceneQuaternion::axisAngle(1, 0, 0, M_PI / 2);
    // Rotate about x first (y → z), then about z (z stays): y ends on z, x on y.
    const auto both = (quarterZ * quarterX).matrix();
    // Column 2 follows z: the turn about x takes it to -y, and the turn about z takes that to x.
    // Composed the other way round, x would end on z, so the order shows.
    const WESceneMatrix3 expected{0, 1, 0, 0, 0, 1, 1, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(both[i], expected[i], 1e-15) << i;
    EXPECT_EQ((WESceneQuaternion{0, 0, 0, 0}).matrix(), sceneIdentity3());
    EXPECT_EQ(WESceneQuaternion::axisAngle(0, 0, 0, 1).matrix(), sceneIdentity3());
}

TEST(WESceneMath, ToFloatRoundsEachElementToTheNearestFloat) {
    WESceneMatrix m = sceneIdentity();
    m[3] = 0.1;
    m[7] = 16777217.0;  // halfway between two floats: ties to even
    const auto f = WESceneMath::toFloat(m);
    EXPECT_EQ(f[3], 0.1f);
    // Floats are 2 apart from 16777216 upwards, so the neighbours are 16777216 and 16777218; the
    // first has the even significand.
    EXPECT_EQ(f[7], 16777216.0f);
    EXPECT_EQ(f[0], 1.0f);
}

}  // namespace
}  // namespace vorlith
