#pragma once

#include "platform/image/RgbaImage.h"

#include <cstddef>
#include <cstdint>

namespace vorlith {

// A borrowed, read-only view of RGBA8 pixels, top row first, with straight or premultiplied
// alpha, that reads premultiplied texels either way: what the drawing routines sample, so
// that decoded textures and bitmaps are drawn without a copy. The pixels must outlive the
// view.
struct StillImageSource {
    const std::uint8_t* pixels = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
    bool premultiplied = false;

    static StillImageSource of(const platform::RgbaImage& image);

    // The premultiplied texel at a column and stored row, each component in 0...255.
    void texel(std::int64_t x, std::int64_t y, float out[4]) const {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
        if (premultiplied) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
        } else {
            const float alpha = p[3] * (1.0f / 255.0f);
            out[0] = p[0] * alpha, out[1] = p[1] * alpha, out[2] = p[2] * alpha, out[3] = p[3];
        }
    }

    // A bilinear sample of the premultiplied texels at texel position (u, v), where whole
    // numbers are texel centres; the position is clamped to the picture.
    void sample(double u, double v, float out[4]) const;
};

}  // namespace vorlith
