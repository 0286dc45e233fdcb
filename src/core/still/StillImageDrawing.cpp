#include "core/still/StillImageDrawing.h"

#include "core/still/StillCoverage.h"

#include <cmath>

namespace vorlith {

void drawImage(const StillCanvasView& target, const StillImageSource& image, const StillRect& quad, const StillTransform& toDevice) {
    if (image.width <= 0 || image.height <= 0 || !quad.isFinite()) return;
    const auto width = static_cast<double>(image.width);
    const auto height = static_cast<double>(image.height);
    // Texel space (u right, v down from the top row) to user space.
    const StillTransform imageToUser{quad.absoluteWidth() / width, 0, 0, -quad.absoluteHeight() / height,
                                     quad.minX(), quad.maxY()};
    forEachCoveredPixel(target, imageToUser.concatenating(toDevice), width, height,
                        [&](std::uint8_t* pixel, double u, double v) {
                            float sample[4];
                            image.sample(u - 0.5, v - 0.5, sample);
                            compositeSourceOver(pixel, sample);
                        });
}

}  // namespace vorlith
