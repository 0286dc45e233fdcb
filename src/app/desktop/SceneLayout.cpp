/*
 * Places a scene's canvas in its host view and converts positions between the two. make fixes the
 * frame, in view pixels, and the drawable's size. pointer goes from the view into the drawable and
 * pressRegions the other way, both through that same pair, after turning the frame's bottom-left
 * origin into a distance from the top.
 */
#include "app/desktop/SceneLayout.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

SceneLayout SceneLayout::make(Size canvas, Size view, ScaleMode mode, double renderScale) {
    Rect frame{0, 0, view.width, view.height};
    Size base = view;
    const bool validCanvas =
        canvas.width > 0 && canvas.height > 0 && std::isfinite(canvas.width) && std::isfinite(canvas.height);
    if (validCanvas) {
        // The largest factor at which the whole canvas fits: 1920 × 1080 in 2560 × 1600 gives
        // min(1.33, 1.48), so fitted is 2560 × 1440.
        const double k = std::min(view.width / canvas.width, view.height / canvas.height);
        const Size fitted{canvas.width * k, canvas.height * k};
        switch (mode) {
            case ScaleMode::fill: break;
            case ScaleMode::fit:
                frame = {std::floor((view.width - fitted.width) * 0.5), std::floor((view.height - fitted.height) * 0.5),
                         fitted.width, fitted.height};
                base = fitted;
                break;
            case ScaleMode::stretch: base = fitted; break;
            case ScaleMode::center:
                frame = {std::floor((view.width - canvas.width) * 0.5), std::floor((view.height - canvas.height) * 0.5),
                         canvas.width, canvas.height};
                // The frame keeps the canvas's own size, but the drawable gets no more pixels than
                // fitted has: 3840 × 2160 in 2560 × 1600 is drawn at 2560 × 1440.
                base = {canvas.width * std::min(1.0, k), canvas.height * std::min(1.0, k)};
                break;
        }
    }
    const Size pixels{std::max(1.0, roundHalfAway(renderScale * base.width)),
                      std::max(1.0, roundHalfAway(renderScale * base.height))};
    return SceneLayout{view, frame, pixels};
}

std::optional<Point> SceneLayout::pointer(Point viewPixel) const {
    if (!(frame.width > 0) || !(frame.height > 0)) return std::nullopt;
    const double top = view.height - frame.maxY();
    const double u = (viewPixel.x - frame.minX()) / frame.width;
    const double w = (viewPixel.y - top) / frame.height;
    // Negated as a whole so that NaN, which fails these comparisons, also gives none.
    if (!(u >= 0 && u < 1 && w >= 0 && w < 1)) return std::nullopt;
    return Point{u * pixels.width, w * pixels.height};
}

std::vector<Rect> SceneLayout::pressRegions(const std::vector<Rect>& regions, double scale) const {
    const double kx = frame.width / pixels.width;
    const double ky = frame.height / pixels.height;
    const double top = view.height - frame.maxY();
    const Rect bounds{0, 0, view.width, view.height};
    std::vector<Rect> result;
    for (const Rect& region : regions) {
        const Rect inView{frame.minX() + region.minX() * kx, top + region.minY() * ky, region.absoluteWidth() * kx,
                          region.absoluteHeight() * ky};
        const std::optional<Rect> clipped = inView.intersection(bounds);
        if (!clipped) continue;
        // The division comes before integral, so edges land on whole points, not whole pixels.
        const Rect points =
            Rect{clipped->x / scale, clipped->y / scale, clipped->width / scale, clipped->height / scale}.integral();
        if (points.width > 0 && points.height > 0 && points.isFinite()) result.push_back(points);
    }
    return result;
}

}  // namespace vorlith
