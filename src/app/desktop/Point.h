#pragma once

namespace vorlith {

// A point in screen points; which space it lies in is told where it is used.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace vorlith
