#include "core/still/StillImageDrawing.h"

#include "core/still/StillCoverage.h"

#include <cmath>
#include <optional>
#include <vector>

namespace vorlith {

void drawImage(const StillCanvasView& target, const StillImageSource& image, const Rect& quad,
               const StillTransform& toDevice) {
    if (image.width <= 0 || image.height <= 0 || !quad.isFinite()) return;
    const auto width = static_cast<double>(image.width);
    const auto height = static_cast<double>(image.height);
    // Texel space (u right, v down from the top row) to user space.
    const StillTransform imageToUser{quad.absoluteWidth() / width,    0,           0,
                                     -quad.absoluteHeight() / height, quad.minX(), quad.maxY()};
    const StillTransform imageToDevice = imageToUser.concatenating(toDevice);
    const auto box = coveredBox(target, imageToDevice, width, height);
    if (!box) return;
    const StillTransform& back = box->back;
    if (back.b != 0 || back.c != 0) {
        forEachCoveredPixel(target, imageToDevice, width, height, [&](std::uint8_t* pixel, double u, double v) {
            float sample[4];
            image.sample(u - 0.5, v - 0.5, sample);
            compositeSourceOver(pixel, sample);
        });
        return;
    }
    // Unturned: u follows the column alone and v the row alone, so each column's and each
    // row's taps are worked out once. The terms dropped are zeros, which change no sample.
    std::vector<std::optional<StillImageSource::Tap>> columns;
    columns.reserve(static_cast<std::size_t>(box->x1 - box->x0));
    for (std::int64_t x = box->x0; x < box->x1; ++x) {
        const double u = back.a * (static_cast<double>(x) + 0.5) + back.tx;
        columns.push_back(StillCoveredBox::holds(u, 0, width, height)
                              ? std::optional(StillImageSource::tap(u - 0.5, image.width))
                              : std::nullopt);
    }
    for (std::int64_t y = box->y0; y < box->y1; ++y) {
        const double v = back.d * (static_cast<double>(y) + 0.5) + back.ty;
        if (!StillCoveredBox::holds(0, v, width, height)) continue;
        const StillImageSource::Tap down = StillImageSource::tap(v - 0.5, image.height);
        std::uint8_t* pixel = target.pixel(box->x0, y);
        for (const auto& across : columns) {
            if (across) {
                float sample[4];
                image.sample(*across, down, sample);
                compositeSourceOver(pixel, sample);
            }
            pixel += 4;
        }
    }
}

}  // namespace vorlith
