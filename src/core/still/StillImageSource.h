#pragma once

#include "platform/image/RgbaImage.h"

#include <algorithm>
#include <cmath>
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

    // The two texels a bilinear sample reads along one axis and the weight of the second.
    struct Tap {
        std::int64_t first = 0;
        std::int64_t second = 0;
        float weight = 0;
    };

    // The tap at `position` (whole numbers are texel centres) along an axis of `size`
    // texels; the position is clamped to the picture, and one that is not finite reads 0.
    static Tap tap(double position, std::int64_t size) {
        if (!std::isfinite(position)) position = 0;
        position = std::clamp(position, 0.0, static_cast<double>(size - 1));
        const auto first = static_cast<std::int64_t>(position);
        return {first, std::min(size - 1, first + 1), static_cast<float>(position - static_cast<double>(first))};
    }

    // The premultiplied texel at a column and stored row, each component in 0...255.
    void texel(std::int64_t x, std::int64_t y, float out[4]) const {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
        // At alpha 255 the factor below is exactly 1.
        if (premultiplied || p[3] == 255) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
        } else {
            const float alpha = p[3] * (1.0f / 255.0f);
            out[0] = p[0] * alpha, out[1] = p[1] * alpha, out[2] = p[2] * alpha, out[3] = p[3];
        }
    }

    // A bilinear sample of the premultiplied texels between the taps across and down.
    void sample(const Tap& across, const Tap& down, float out[4]) const {
        if (across.weight == 0 && down.weight == 0) {
            // On a texel centre the interpolation gives that texel exactly.
            texel(across.first, down.first, out);
            return;
        }
        float p00[4], p10[4], p01[4], p11[4];
        texel(across.first, down.first, p00);
        texel(across.second, down.first, p10);
        texel(across.first, down.second, p01);
        texel(across.second, down.second, p11);
        for (int k = 0; k < 4; ++k) {
            const float top = p00[k] + (p10[k] - p00[k]) * across.weight;
            const float bottom = p01[k] + (p11[k] - p01[k]) * across.weight;
            out[k] = top + (bottom - top) * down.weight;
        }
    }

    // A bilinear sample at texel position (u, v), where whole numbers are texel centres;
    // the position is clamped to the picture.
    void sample(double u, double v, float out[4]) const { sample(tap(u, width), tap(v, height), out); }
};

}  // namespace vorlith
