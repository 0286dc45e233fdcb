/*
 * Paints one premultiplied colour into the rows a canvas view may change, either over or under the
 * pixels already there.
 */
#include "core/still/StillFill.h"

#include "core/still/StillCoverage.h"

namespace vorlith {

void fillRect(const StillCanvasView& target, const Rect& rect, const StillTransform& toDevice,
              const StillPremultipliedColor& color) {
    if (!rect.isFinite() || rect.area() <= 0) return;
    // The pixel walk expects a shape starting at (0, 0), so the rectangle's minimum corner is
    // moved there first.
    const StillTransform rectToUser = StillTransform::translation(rect.minX(), rect.minY());
    forEachCoveredPixel(target, rectToUser.concatenating(toDevice), rect.absoluteWidth(), rect.absoluteHeight(),
                        [&](std::uint8_t* pixel, double, double) { compositeSourceOver(pixel, color.data()); });
}

void fillDestinationOver(const StillCanvasView& target, const StillPremultipliedColor& color) {
    for (std::int64_t y = target.firstRow(); y < target.endRow(); ++y) {
        std::uint8_t* p = target.pixel(0, y);
        for (std::int64_t x = 0; x < target.width(); ++x, p += 4) {
            const float under = 1.0f - p[3] * (1.0f / 255.0f);
            if (under <= 0) continue;
            for (int k = 0; k < 4; ++k) {
                // Adding 0.5 before the truncating cast rounds to nearest: 127.6 on an empty pixel
                // becomes 128.1, stored as 128.
                p[k] = static_cast<std::uint8_t>(std::min(p[k] + color[k] * under + 0.5f, 255.0f));
            }
        }
    }
}

}  // namespace vorlith
