#pragma once

#include <algorithm>

namespace vorlith {

// A rectangle in screen coordinates (points). A negative size is allowed, as the
// platform's rectangles allow it; `minX` and friends read the standardised edges.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace vorlith
