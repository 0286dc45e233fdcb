#pragma once

#include "platform/values/Geometry.h"

#include <optional>

namespace vorlith {

// A two-dimensional affine transform in the usual graphics form: a point (x, y) maps to
// (a·x + c·y + tx, b·x + d·y + ty). `concatenating` composes in application order, so
// `first.concatenating(second)` applies `first`, then `second`.
struct StillTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static StillTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static StillTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    Point apply(double x, double y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
    StillTransform concatenating(const StillTransform& then) const;
    // Nothing when the transform is singular or not finite.
    std::optional<StillTransform> inverted() const;
    bool isFinite() const;

    friend bool operator==(const StillTransform&, const StillTransform&) = default;
};

// The bounding box of the four corners of `rect` mapped by `transform`.
Rect transformedBounds(const Rect& rect, const StillTransform& transform);

}  // namespace vorlith
