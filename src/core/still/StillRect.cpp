/*
 * Rectangle operations built on the min/max edges, so a negative width or height needs no case of
 * its own and results for finite input have sizes of zero or more.
 */
#include "core/still/StillRect.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

bool StillRect::isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
}

StillRect StillRect::applying(const StillTransform& transform) const {
    const StillTransform::Point corners[4] = {transform.apply(minX(), minY()), transform.apply(maxX(), minY()),
                                              transform.apply(minX(), maxY()), transform.apply(maxX(), maxY())};
    // Turning can make any corner the outermost, so all four count: a unit square turned by 45
    // degrees gets a box about 1.41 wide.
    double left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
    for (const auto& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        bottom = std::min(bottom, corner.y);
        top = std::max(top, corner.y);
    }
    return {left, bottom, right - left, top - bottom};
}

StillRect StillRect::integral() const {
    const double left = std::floor(minX());
    const double bottom = std::floor(minY());
    // The size comes from the rounded edges: x 0.5 with width 1 spans 0 to 2, so the width becomes
    // 2.
    return {left, bottom, std::ceil(maxX()) - left, std::ceil(maxY()) - bottom};
}

std::optional<StillRect> StillRect::intersection(const StillRect& other) const {
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::max(minY(), other.minY());
    const double top = std::min(maxY(), other.maxY());
    // Written so that NaN edges also count as no overlap.
    if (!(right > left) || !(top > bottom)) return std::nullopt;
    return StillRect{left, bottom, right - left, top - bottom};
}

}  // namespace vorlith
