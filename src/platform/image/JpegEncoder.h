#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <vector>

namespace vorlith::platform {

// JPEG through libjpeg-turbo, for the stills the application writes. JPEG has no alpha:
// a translucent pixel is written as if laid over black, so a straight picture and its
// premultiplied form give the same file.
class JpegEncoder {
public:
    static constexpr int minimumQuality = 1;
    static constexpr int maximumQuality = 100;

    // A baseline JFIF file of the whole picture at `quality` (libjpeg's scale, clamped to
    // 1...100). Throws `ImageError` when libjpeg refuses the picture (a side above JPEG's
    // limit of 65500 pixels).
    static std::vector<std::uint8_t> encode(const RgbaImage& image, int quality);
};

}  // namespace vorlith::platform
