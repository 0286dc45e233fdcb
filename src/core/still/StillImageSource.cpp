/*
 * Wraps an image's pixel storage in a borrowed view, noting whether its alpha is already
 * premultiplied.
 */
#include "core/still/StillImageSource.h"

namespace vorlith {

StillImageSource StillImageSource::of(const platform::RgbaImage& image) {
    return {image.pixels().data(), image.width(), image.height(), image.bytesPerRow(),
            image.alpha() == platform::RgbaImage::Alpha::premultiplied};
}

}  // namespace vorlith
