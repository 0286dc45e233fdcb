#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <optional>

namespace vorlith {

// The space of a plain `Point`, `Size` or `Rect`: whatever plane its holder names (a
// display's frame, a scene's canvas, a texture's pixels). Spaces whose values must never
// be mixed with others get a tag of their own, as the screen's do in ScreenSpace.h, so that
// going from one to the other is always a conversion written out.
struct PlaneSpace {};

template <typename Space, typename T = double>
struct BasicPoint {
    T x = 0;
    T y = 0;

    friend bool operator==(const BasicPoint&, const BasicPoint&) = default;
};

template <typename Space, typename T = double>
struct BasicSize {
    T width = 0;
    T height = 0;

    friend bool operator==(const BasicSize&, const BasicSize&) = default;
};

// An axis-aligned rectangle. A negative width or height describes the same rectangle
// extending the other way, as the platform's rectangles allow; the edge accessors and
// every operation see it standardised.
template <typename Space, typename T = double>
struct BasicRect {
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    T minX() const { return width < 0 ? x + width : x; }
    T minY() const { return height < 0 ? y + height : y; }
    T maxX() const { return width < 0 ? x : x + width; }
    T maxY() const { return height < 0 ? y : y + height; }
    T absoluteWidth() const { return width < 0 ? -width : width; }
    T absoluteHeight() const { return height < 0 ? -height : height; }
    T area() const { return absoluteWidth() * absoluteHeight(); }

    bool isFinite() const requires std::floating_point<T> {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    // The smallest rectangle with whole-number edges that holds this one.
    BasicRect integral() const requires std::floating_point<T> {
        const T left = std::floor(minX());
        const T bottom = std::floor(minY());
        return {left, bottom, std::ceil(maxX()) - left, std::ceil(maxY()) - bottom};
    }

    // The common part, or nothing when the two do not overlap in a non-empty area or this
    // rectangle has a NaN edge.
    std::optional<BasicRect> intersection(const BasicRect& other) const {
        const T left = std::max(minX(), other.minX());
        const T right = std::min(maxX(), other.maxX());
        const T bottom = std::max(minY(), other.minY());
        const T top = std::min(maxY(), other.maxY());
        // Written so that NaN edges of this rectangle count as no overlap.
        if (!(right > left) || !(top > bottom)) return std::nullopt;
        return BasicRect{left, bottom, right - left, top - bottom};
    }

    // Whether `point` lies inside: the lower edges belong to the rectangle, the upper
    // ones to its neighbours, so rectangles that tile a plane share no point.
    bool contains(const BasicPoint<Space, T>& point) const {
        return minX() <= point.x && point.x < maxX() && minY() <= point.y && point.y < maxY();
    }

    friend bool operator==(const BasicRect&, const BasicRect&) = default;
};

using Point = BasicPoint<PlaneSpace>;
using Size = BasicSize<PlaneSpace>;
using Rect = BasicRect<PlaneSpace>;

}  // namespace vorlith
