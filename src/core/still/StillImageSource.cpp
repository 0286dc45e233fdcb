#include "core/still/StillImageSource.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

StillImageSource StillImageSource::of(const platform::RgbaImage& image) {
    return {image.pixels().data(), image.width(), image.height(), image.bytesPerRow(),
            image.alpha() == platform::RgbaImage::Alpha::premultiplied};
}

void StillImageSource::sample(double u, double v, float out[4]) const {
    if (!std::isfinite(u)) u = 0;
    if (!std::isfinite(v)) v = 0;
    u = std::clamp(u, 0.0, static_cast<double>(width - 1));
    v = std::clamp(v, 0.0, static_cast<double>(height - 1));
    const auto x0 = static_cast<std::int64_t>(u);
    const auto y0 = static_cast<std::int64_t>(v);
    const std::int64_t x1 = std::min(width - 1, x0 + 1);
    const std::int64_t y1 = std::min(height - 1, y0 + 1);
    const auto fx = static_cast<float>(u - static_cast<double>(x0));
    const auto fy = static_cast<float>(v - static_cast<double>(y0));
    float p00[4], p10[4], p01[4], p11[4];
    texel(x0, y0, p00);
    texel(x1, y0, p10);
    texel(x0, y1, p01);
    texel(x1, y1, p11);
    for (int k = 0; k < 4; ++k) {
        const float top = p00[k] + (p10[k] - p00[k]) * fx;
        const float bottom = p01[k] + (p11[k] - p01[k]) * fx;
        out[k] = top + (bottom - top) * fy;
    }
}

}  // namespace vorlith
