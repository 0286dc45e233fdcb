#pragma once

#include "core/still/StillTransform.h"

#include <optional>

namespace vorlith {

// An axis-aligned rectangle. A negative width or height describes the same rectangle
// extending the other way; the min/max accessors and every operation see it standardised.
struct StillRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }
    double absoluteWidth() const { return width < 0 ? -width : width; }
    double absoluteHeight() const { return height < 0 ? -height : height; }
    double area() const { return absoluteWidth() * absoluteHeight(); }
    bool isFinite() const;

    // The bounding box of the four mapped corners.
    StillRect applying(const StillTransform& transform) const;
    // The smallest rectangle with whole-number edges that holds this one.
    StillRect integral() const;
    // The common part, or nothing when the two do not overlap in a non-empty area.
    std::optional<StillRect> intersection(const StillRect& other) const;

    friend bool operator==(const StillRect&, const StillRect&) = default;
};

}  // namespace vorlith
