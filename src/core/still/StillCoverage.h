#pragma once

#include "core/still/StillCanvasView.h"
#include "core/still/StillTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vorlith {

// The pixels a shape may cover: `shapeToDevice` maps a shape space rectangle
// [0, width) × [0, height) into the target's drawing coordinates (y up); the box holds the
// columns [x0, x1) and stored rows [y0, y1) of the mapped rectangle's bounding box within
// the view's rows, and `back` maps stored positions back to shape space. Nothing for a
// singular or non-finite mapping.
struct StillCoveredBox {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    StillTransform back;

    // Whether a pixel centre's shape coordinates lie in the shape.
    static bool holds(double u, double v, double width, double height) {
        return !(u < 0 || u >= width || v < 0 || v >= height);
    }
};

inline std::optional<StillCoveredBox> coveredBox(const StillCanvasView& target, const StillTransform& shapeToDevice,
                                                 double width, double height) {
    const StillTransform toStored = shapeToDevice.concatenating(target.drawingToStored());
    const auto inverse = toStored.inverted();
    if (!inverse) return std::nullopt;
    const Point corners[4] = {toStored.apply(0, 0), toStored.apply(width, 0), toStored.apply(0, height),
                              toStored.apply(width, height)};
    double left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
    for (const auto& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) {
        return std::nullopt;
    }
    const auto targetWidth = static_cast<double>(target.width());
    const auto targetHeight = static_cast<double>(target.height());
    StillCoveredBox box;
    box.x0 = static_cast<std::int64_t>(std::clamp(std::floor(left), 0.0, targetWidth));
    box.x1 = static_cast<std::int64_t>(std::clamp(std::ceil(right), 0.0, targetWidth));
    box.y0 = std::max(target.firstRow(), static_cast<std::int64_t>(std::clamp(std::floor(top), 0.0, targetHeight)));
    box.y1 = std::min(target.endRow(), static_cast<std::int64_t>(std::clamp(std::ceil(bottom), 0.0, targetHeight)));
    box.back = *inverse;
    return box;
}

// The pixel walk shared by image drawing and rectangle fills: `visit(pixel, u, v)` is
// called for every pixel of the covered box whose centre maps into the shape, with the
// centre's shape coordinates.
template <typename Visit>
void forEachCoveredPixel(const StillCanvasView& target, const StillTransform& shapeToDevice, double width,
                         double height, Visit&& visit) {
    const auto box = coveredBox(target, shapeToDevice, width, height);
    if (!box) return;
    const StillTransform& back = box->back;
    for (std::int64_t y = box->y0; y < box->y1; ++y) {
        const double cy = static_cast<double>(y) + 0.5;
        std::uint8_t* row = target.pixel(0, y);
        for (std::int64_t x = box->x0; x < box->x1; ++x) {
            const double cx = static_cast<double>(x) + 0.5;
            const double u = back.a * cx + back.c * cy + back.tx;
            const double v = back.b * cx + back.d * cy + back.ty;
            if (!StillCoveredBox::holds(u, v, width, height)) continue;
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
