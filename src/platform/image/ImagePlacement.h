#pragma once

#include "platform/image/RGBABitmap.h"

#include <cstdint>
#include <optional>

namespace vorlith::platform {

// How a picture is laid into a canvas of another size.
enum class ImageFit {
    fill,     // cover the canvas; the overflow is cut evenly
    fit,      // show the whole picture; the rest stays empty
    stretch,  // take the canvas's size, aspect ratio not kept
    center,   // natural size
};

// Where a picture lands, origin at the canvas's lower-left corner, y upwards; width and
// height stay fractional, the origin is floored.
struct ImageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ImageRect&, const ImageRect&) = default;
};

ImageRect placement(double imageWidth, double imageHeight, double canvasWidth, double canvasHeight, ImageFit fit);

// `picture` laid into a `width` × `height` canvas of transparent black, resampled only when
// the placed size differs from its own. An odd difference puts the extra empty row at the
// top and the extra empty column at the right (the origin is floored upwards from the
// bottom). Nothing for an empty canvas or a size the bitmap types refuse.
std::optional<RGBABitmap> placedOnCanvas(const RGBABitmap& picture, std::int64_t width, std::int64_t height,
                                         ImageFit fit);

}  // namespace vorlith::platform
