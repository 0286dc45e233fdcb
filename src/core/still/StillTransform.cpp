/*
 * Composes, inverts and checks affine transforms in double precision, and finds the upright box
 * around a mapped rectangle. Inversion reports failure as an empty optional, so a result that is
 * present has six finite entries.
 */
#include "core/still/StillTransform.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

// Order matters: `scale(2, 2)` followed by `translation(3, 0)` takes x = 1 to 5, while the reverse
// order takes it to 8.
StillTransform StillTransform::concatenating(const StillTransform& then) const {
    return {a * then.a + b * then.c,
            a * then.b + b * then.d,
            c * then.a + d * then.c,
            c * then.b + d * then.d,
            tx * then.a + ty * then.c + then.tx,
            tx * then.b + ty * then.d + then.ty};
}

std::optional<StillTransform> StillTransform::inverted() const {
    const double determinant = a * d - b * c;
    // Finite entries can still overflow in the products, and a NaN determinant is not equal to 0,
    // so both need the finite test.
    if (determinant == 0 || !std::isfinite(determinant) || !isFinite()) return std::nullopt;
    const StillTransform inverse{d / determinant,
                                 -b / determinant,
                                 -c / determinant,
                                 a / determinant,
                                 (c * ty - d * tx) / determinant,
                                 (b * tx - a * ty) / determinant};
    // Dividing by a tiny determinant can overflow even when the determinant itself is finite and
    // not zero.
    if (!inverse.isFinite()) return std::nullopt;
    return inverse;
}

bool StillTransform::isFinite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
           std::isfinite(ty);
}

Rect transformedBounds(const Rect& rect, const StillTransform& transform) {
    const Point corners[4] = {transform.apply(rect.minX(), rect.minY()), transform.apply(rect.maxX(), rect.minY()),
                              transform.apply(rect.minX(), rect.maxY()), transform.apply(rect.maxX(), rect.maxY())};
    double left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
    // A rotation or flip can make any corner the extreme one, so all four are compared and finite
    // corners give no negative size.
    for (const auto& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        bottom = std::min(bottom, corner.y);
        top = std::max(top, corner.y);
    }
    return {left, bottom, right - left, top - bottom};
}

}  // namespace vorlith
