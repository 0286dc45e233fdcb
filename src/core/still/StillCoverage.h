#pragma once

#include "core/still/StillCanvasView.h"
#include "core/still/StillTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorlith {

// The pixel walk shared by image drawing and rectangle fills: `shapeToDevice` maps a
// shape space rectangle [0, width) × [0, height) into the target's drawing coordinates
// (y up); `visit(pixel, u, v)` is called for every target pixel whose centre maps into
// that rectangle, with the centre's shape coordinates. Only the shape's bounding box is
// visited, and of it only the rows of the view; a singular or non-finite mapping visits
// nothing.
template <typename Visit>
void forEachCoveredPixel(const StillCanvasView& target, const StillTransform& shapeToDevice, double width,
                         double height, Visit&& visit) {
    const StillTransform toStored = shapeToDevice.concatenating(target.drawingToStored());
    const auto inverse = toStored.inverted();
    if (!inverse) return;
    const StillTransform::Point corners[4] = {toStored.apply(0, 0), toStored.apply(width, 0),
                                              toStored.apply(0, height), toStored.apply(width, height)};
    double left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
    for (const auto& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) return;
    const auto targetWidth = static_cast<double>(target.width());
    const auto targetHeight = static_cast<double>(target.height());
    const auto x0 = static_cast<std::int64_t>(std::clamp(std::floor(left), 0.0, targetWidth));
    const auto x1 = static_cast<std::int64_t>(std::clamp(std::ceil(right), 0.0, targetWidth));
    const auto y0 = std::max(target.firstRow(), static_cast<std::int64_t>(std::clamp(std::floor(top), 0.0, targetHeight)));
    const auto y1 = std::min(target.endRow(), static_cast<std::int64_t>(std::clamp(std::ceil(bottom), 0.0, targetHeight)));
    const StillTransform& back = *inverse;
    for (std::int64_t y = y0; y < y1; ++y) {
        const double cy = static_cast<double>(y) + 0.5;
        std::uint8_t* row = target.pixel(0, y);
        for (std::int64_t x = x0; x < x1; ++x) {
            const double cx = static_cast<double>(x) + 0.5;
            const double u = back.a * cx + back.c * cy + back.tx;
            const double v = back.b * cx + back.d * cy + back.ty;
            if (u < 0 || u >= width || v < 0 || v >= height) continue;
            visit(row + x * 4, u, v);
        }
    }
}

// Premultiplied source-over of a float sample (components 0...255) on a stored pixel.
inline void compositeSourceOver(std::uint8_t* pixel, const float sample[4]) {
    if (sample[3] <= 0) return;
    const float keep = 1.0f - sample[3] * (1.0f / 255.0f);
    for (int k = 0; k < 4; ++k) {
        pixel[k] = static_cast<std::uint8_t>(std::min(pixel[k] * keep + sample[k] + 0.5f, 255.0f));
    }
}

}  // namespace vorlith
