#include "core/still/WEMask.h"

#include "core/still/WEBitmap.h"

#include <algorithm>

namespace vorlith {

WEMask::WEMask(const platform::RgbaImage& image) {
    // Drawn through a premultiplied bitmap first, as every picture the renderer reads is,
    // so a mask reads the same values whatever alpha form its file used.
    const WEBitmap bitmap = WEBitmap::drawing(image);
    width = bitmap.width();
    height = bitmap.height();
    red.resize(static_cast<std::size_t>(width * height));
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x, ++i) {
            const std::uint8_t* p = bitmap.pixel(x, y);
            const unsigned alpha = p[3];
            red[i] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[0] * 255u + alpha / 2) / alpha));
        }
    }
}

}  // namespace vorlith
