/*
 * Works out where a picture lands on a canvas of another size, then draws it there. `placement`
 * does the geometry in fractions with y pointing up; `placedOnCanvas` rounds the size to whole
 * pixels, resamples if needed and pastes with rows counted from the top.
 */
#include "platform/image/ImagePlacement.h"

#include <algorithm>
#include <cmath>

namespace vorlith::platform {

// Picture sides must not be zero, as `fill` and `fit` divide by them; `placedOnCanvas` checks this
// first. For 100 x 50 on 200 x 200 the ratios are 2 and 4: `fill` takes 4, giving 400 x 200 at x =
// -100, and `fit` takes 2, giving 200 x 100 at y = 50.
ImageRect placement(double imageWidth, double imageHeight, double canvasWidth, double canvasHeight, ImageFit fit) {
    double width = imageWidth;
    double height = imageHeight;
    switch (fit) {
        case ImageFit::fill: {
            const double scale = std::max(canvasWidth / imageWidth, canvasHeight / imageHeight);
            width = imageWidth * scale;
            height = imageHeight * scale;
            break;
        }
        case ImageFit::fit: {
            const double scale = std::min(canvasWidth / imageWidth, canvasHeight / imageHeight);
            width = imageWidth * scale;
            height = imageHeight * scale;
            break;
        }
        case ImageFit::stretch:
            width = canvasWidth;
            height = canvasHeight;
            break;
        case ImageFit::center: break;
    }
    return {std::floor((canvasWidth - width) * 0.5), std::floor((canvasHeight - height) * 0.5), width, height};
}

std::optional<RGBABitmap> placedOnCanvas(const RGBABitmap& picture, std::int64_t width, std::int64_t height,
                                         ImageFit fit) {
    if (width < 1 || height < 1 || picture.width() < 1 || picture.height() < 1) return std::nullopt;
    const ImageRect placed = placement(static_cast<double>(picture.width()), static_cast<double>(picture.height()),
                                       static_cast<double>(width), static_cast<double>(height), fit);
    // A band narrower than half a pixel still shows, one pixel wide.
    auto side = [](double value) {
        const double rounded = std::round(value);
        // Written as a negation so that NaN is caught too. Zero marks a refused side, tested
        // below, and keeps huge values away from the integer cast.
        if (!(rounded < 1e9)) return std::int64_t{0};
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
    };
    const std::int64_t placedWidth = side(placed.width);
    const std::int64_t placedHeight = side(placed.height);
    if (placedWidth < 1 || placedHeight < 1) return std::nullopt;

    std::optional<RGBABitmap> resampled;
    if (placedWidth != picture.width() || placedHeight != picture.height()) {
        resampled = picture.scaled(placedWidth, placedHeight);
        if (!resampled) return std::nullopt;
    }
    auto canvas = RGBABitmap::empty(width, height, picture);
    if (!canvas) return std::nullopt;
    const auto column = static_cast<std::int64_t>(placed.x);
    // Turns the distance from the bottom into a row from the top. A picture 5 high on a canvas of
    // 10 has y = 2, so it starts at row 3.
    const auto row = height - static_cast<std::int64_t>(placed.y) - placedHeight;
    canvas->paste(resampled ? *resampled : picture, column, row);
    return canvas;
}

}  // namespace vorlith::platform
