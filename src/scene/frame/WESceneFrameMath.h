#pragma once

// The matrix and camera arithmetic of a frame: pure functions of their arguments, on the
// column-major matrices of WESceneMatrix.h (column c, row r at c × 4 + r).

#include "scene/draw/WESceneUniforms.h"
#include "scene/graph/WESceneCamera.h"
#include "scene/graph/WESceneMatrix.h"

#include <array>
#include <optional>

namespace vorlith::sceneframe {

using Vec2 = std::array<double, 2>;
using Rect = std::array<double, 4>;  // (x0, y0, x1, y1)

double determinant(const WESceneMatrix& m);
// The inverse when the determinant is finite and above 1e-24 in magnitude; the identity
// otherwise, so that a collapsed object never poisons the matrices derived from it.
WESceneMatrix inverse(const WESceneMatrix& m);
WESceneMatrix translation(double x, double y, double z);
// An orthographic projection whose view is exactly the rectangle; a zero side maps to -1.
WESceneMatrix fill(const Rect& rect);
// Maps the unit square onto the rectangle.
WESceneMatrix rect(const Rect& rect);
// Canvas coordinates onto an output it covers, centred; the axis with the smaller ratio overflows.
WESceneMatrix coverProjection(const Vec2& canvas, double zoom, const Vec2& output);
// The perspective warp about the canvas centre; identity for a field of view outside (0, 180).
WESceneMatrix perspective(const Vec2& canvas, double fov);
// The transpose of the inverse of the upper-left 3 × 3; identity when that is not invertible.
WESceneUniforms::Matrix3 normalMatrix(const WESceneMatrix& m);
WESceneUniforms::Matrix4 toFloat(const WESceneMatrix& m);
std::array<double, 4> apply(const WESceneMatrix& m, const std::array<double, 4>& v);

// --- Camera ---
Vec2 shake(const WESceneCamera& camera, double time);
Vec2 focusTarget(const WESceneCamera& camera, const Vec2& pointer, const Vec2& shake);
Vec2 smoothFocus(const WESceneCamera& camera, const std::optional<Vec2>& from, const Vec2& to, double dt);
Vec2 focusPosition(const WESceneCamera& camera, const Vec2& focus);
Vec2 parallaxOffset(const WESceneCamera& camera, const Vec2& origin, const Vec2& depth, const Vec2& focus);

}  // namespace vorlith::sceneframe
