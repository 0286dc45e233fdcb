/*
 * Builds and inverts the 4 × 4 matrices of a frame and computes the camera's shake, focus and
 * parallax shift, keeping no state between calls. The determinant and the 4 × 4 inverse share one
 * 3 × 3 minor routine, and a matrix too close to singular inverts to the identity. On the camera
 * side the shake offset feeds the focus target, smoothing moves the last focus towards that
 * target, and the result sets how far an object shifts. The caller has to keep the last focus and
 * pass it back in.
 */
#include "scene/frame/WESceneFrameMath.h"

#include "scene/graph/WESceneMatrix.h"

#include <algorithm>
#include <cmath>

namespace vorlith::sceneframe {

namespace {

constexpr double minDeterminant = 1e-24;

double at(const WESceneMatrix& m, int row, int column) { return m[static_cast<std::size_t>(column * 4 + row)]; }

// Gives the determinant of what is left after dropping one row and one column. It carries no
// cofactor sign: the callers negate it when row plus column is odd.
double minor3(const WESceneMatrix& m, int skipRow, int skipColumn) {
    double a[9];
    int k = 0;
    for (int c = 0; c < 4; ++c) {
        if (c == skipColumn) continue;
        for (int r = 0; r < 4; ++r) {
            if (r == skipRow) continue;
            a[k++] = at(m, r, c);
        }
    }
    // a is column-major 3 × 3.
    return a[0] * (a[4] * a[8] - a[7] * a[5]) - a[3] * (a[1] * a[8] - a[7] * a[2]) + a[6] * (a[1] * a[5] - a[4] * a[2]);
}

}  // namespace

// Expands along row 0 with signs +, −, +, −. For a diagonal of 2, 3, 4, 1 just column 0
// contributes, giving 2 × 12 = 24.
double determinant(const WESceneMatrix& m) {
    double sum = 0;
    for (int c = 0; c < 4; ++c) sum += ((c % 2) ? -1.0 : 1.0) * at(m, 0, c) * minor3(m, 0, c);
    return sum;
}

WESceneMatrix inverse(const WESceneMatrix& m) {
    const double det = determinant(m);
    // Tested before the division below, so a NaN, an infinite or a vanishing determinant never
    // reaches the result.
    if (!std::isfinite(det) || !(std::fabs(det) > minDeterminant)) return sceneIdentity();
    WESceneMatrix result{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double cofactor = (((r + c) % 2) ? -1.0 : 1.0) * minor3(m, r, c);
            // The inverse is the transposed cofactor matrix over the determinant.
            result[static_cast<std::size_t>(r * 4 + c)] = cofactor / det;
        }
    }
    return result;
}

WESceneMatrix translation(double x, double y, double z) {
    WESceneMatrix m = sceneIdentity();
    // Elements 12 to 14 are the top of column 3, so a point with w = 1 is shifted and a direction
    // with w = 0 is not.
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// The projections are the scene math's own; the frame names them in its own types.
WESceneMatrix fill(const Rect& r) { return WESceneMath::fill(r); }

WESceneMatrix rect(const Rect& r) { return WESceneMath::rect(r); }

WESceneMatrix coverProjection(const Vec2& canvas, double zoom, const Vec2& output) {
    return WESceneMath::coverProjection(canvas, zoom, output);
}

WESceneMatrix perspective(const Vec2& canvas, double fov) { return WESceneMath::perspective(canvas, fov); }

WESceneUniforms::Matrix3 normalMatrix(const WESceneMatrix& m) {
    const double a = at(m, 0, 0), b = at(m, 0, 1), c = at(m, 0, 2);
    const double d = at(m, 1, 0), e = at(m, 1, 1), f = at(m, 1, 2);
    const double g = at(m, 2, 0), h = at(m, 2, 1), i = at(m, 2, 2);
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    WESceneUniforms::Matrix3 result{};
    if (!std::isfinite(det) || !(std::fabs(det) > 1e-12)) {
        for (int k = 0; k < 3; ++k) result[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = 1;
        return result;
    }
    // Cofactors over the determinant: the transpose of the inverse, row r column c.
    const double cof[3][3] = {{e * i - f * h, -(d * i - f * g), d * h - e * g},
                              {-(b * i - c * h), a * i - c * g, -(a * h - b * g)},
                              {b * f - c * e, -(a * f - c * d), a * e - b * d}};
    // Unlike in inverse, the cofactors keep their row and column, which leaves the transpose in
    // place. A scale of 2 along x has determinant 2 and cof[0][0] = 1, so the result holds 0.5
    // there.
    for (std::size_t column = 0; column < 3; ++column) {
        for (std::size_t row = 0; row < 3; ++row) result[column][row] = static_cast<float>(cof[row][column] / det);
    }
    return result;
}

WESceneUniforms::Matrix4 toFloat(const WESceneMatrix& m) {
    WESceneUniforms::Matrix4 result{};
    for (std::size_t k = 0; k < 16; ++k) result[k] = static_cast<float>(m[k]);
    return result;
}

// The result is not divided by its w; a caller using a perspective matrix must do that itself.
std::array<double, 4> apply(const WESceneMatrix& m, const std::array<double, 4>& v) {
    std::array<double, 4> result{};
    for (int r = 0; r < 4; ++r) {
        double sum = 0;
        for (int c = 0; c < 4; ++c) sum += at(m, r, c) * v[static_cast<std::size_t>(c)];
        result[static_cast<std::size_t>(r)] = sum;
    }
    return result;
}

Vec2 shake(const WESceneCamera& camera, double time) {
    if (!camera.shake || !std::isfinite(time)) return {0, 0};
    const auto& s = *camera.shake;
    const double a = time * s.speed * s.speed;
    Vec2 v{std::cos(a), std::sin(1.333 * a)};
    const double r = s.roughness * s.roughness * s.roughness;
    const double length = std::hypot(v[0], v[1]);
    // Replaces the vector's length by length^r and keeps its direction. A roughness of 0.5 gives r
    // = 0.125, which pulls lengths towards 1; the length check avoids dividing by zero.
    if (r > 0.001 && r != 1 && length > 0) {
        const double scale = std::pow(length, r) / length;
        v = {v[0] * scale, v[1] * scale};
    }
    const double k = s.amplitude * camera.canvas[1] / 100;
    return {v[0] * k, v[1] * k};
}

// Blends the canvas centre with the pointer by the influence. At influence 0.5 and pointer x = 1
// on a width of 1920, x is (0.25 + 0.5) × 1920 = 1440. Pointer y runs downwards and is flipped,
// and the shake is added after clamping, so the target may leave the canvas.
Vec2 focusTarget(const WESceneCamera& camera, const Vec2& pointer, const Vec2& shakeOffset) {
    const double k = camera.parallax ? camera.parallax->influence : 0;
    const double px = std::clamp(pointer[0], 0.0, 1.0);
    const double py = std::clamp(1 - pointer[1], 0.0, 1.0);
    return {camera.canvas[0] * ((1 - k) * 0.5 + k * px) + shakeOffset[0],
            camera.canvas[1] * ((1 - k) * 0.5 + k * py) + shakeOffset[1]};
}

// Exponential easing that depends on elapsed time, not on the number of frames. Without a previous
// focus or a positive delay it jumps straight to the target; at a delay of 3 the rate is 0 and the
// focus stays put.
Vec2 smoothFocus(const WESceneCamera& camera, const std::optional<Vec2>& from, const Vec2& to, double dt) {
    if (!from || !camera.parallax || !(camera.parallax->delay > 0)) return to;
    const double rate = 10 * (1 - camera.parallax->delay / 3);
    const double x = dt * rate;
    const double a = x >= 0 ? 1 - std::exp(-x) : 0;
    return {(*from)[0] + (to[0] - (*from)[0]) * a, (*from)[1] + (to[1] - (*from)[1]) * a};
}

Vec2 focusPosition(const WESceneCamera& camera, const Vec2& focus) {
    return {std::clamp(focus[0] / camera.canvas[0], 0.0, 1.0), std::clamp(focus[1] / camera.canvas[1], 0.0, 1.0)};
}

Vec2 parallaxOffset(const WESceneCamera& camera, const Vec2& origin, const Vec2& depth, const Vec2& focus) {
    if (!camera.parallax) return {0, 0};
    const double amount = camera.parallax->amount;
    return {depth[0] * amount * (origin[0] - focus[0]), depth[1] * amount * (origin[1] - focus[1])};
}

}  // namespace vorlith::sceneframe
