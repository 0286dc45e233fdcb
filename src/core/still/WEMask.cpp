#include "core/still/WEMask.h"

namespace vorlith {

WEMask::WEMask(const platform::RgbaImage& image) {
    // Read as premultiplied, as every picture the renderer reads is, and back, so a mask
    // reads the same values whatever alpha form its file used.
    const bool straight = image.alpha() == platform::RgbaImage::Alpha::straight;
    width = image.width();
    height = image.height();
    const auto pixels = image.pixels();
    red.resize(pixels.size() / 4);
    for (std::size_t i = 0; i < red.size(); ++i) {
        const std::uint8_t* p = pixels.data() + i * 4;
        const unsigned alpha = p[3];
        const unsigned premultiplied = straight ? (p[0] * alpha + 127) / 255 : p[0];
        red[i] = platform::RgbaImage::unpremultiply(premultiplied, alpha);
    }
}

}  // namespace vorlith
