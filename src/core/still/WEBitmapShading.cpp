// The layer shading of `WEBitmap`: colour, tint and opacity effects with their masks.
#include "core/still/WEBitmap.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// The mask values of one stored row of a width × height picture, 0...1.
void maskRow(const WEMask& mask, std::int64_t y, std::int64_t width, std::int64_t height, std::vector<float>& out) {
    const double maxY = static_cast<double>(mask.height - 1);
    const double maxX = static_cast<double>(mask.width - 1);
    // Maps the centre of the picture row to mask rows, where whole numbers are mask row centres.
    // The clamp holds the border values: for 2 mask rows over 100 picture rows, row 24 gives -0.01
    // and becomes 0, while row 50 gives 0.51.
    const double sy = std::clamp(
        (static_cast<double>(y) + 0.5) * static_cast<double>(mask.height) / static_cast<double>(height) - 0.5, 0.0,
        maxY);
    // The cast rounds down because `sy` is never negative here. On the last mask row `y1` equals
    // `y0`, so no row past the end is read.
    const auto y0 = static_cast<std::int64_t>(sy);
    const std::int64_t y1 = std::min(mask.height - 1, y0 + 1);
    const double fy = sy - static_cast<double>(y0);
    const std::uint8_t* row0 = mask.red.data() + y0 * mask.width;
    const std::uint8_t* row1 = mask.red.data() + y1 * mask.width;
    out.resize(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x) {
        const double sx = std::clamp(
            (static_cast<double>(x) + 0.5) * static_cast<double>(mask.width) / static_cast<double>(width) - 0.5, 0.0,
            maxX);
        const auto x0 = static_cast<std::int64_t>(sx);
        const std::int64_t x1 = std::min(mask.width - 1, x0 + 1);
        const double fx = sx - static_cast<double>(x0);
        const double top = row0[x0] + (row0[x1] - row0[x0]) * fx;
        const double bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
        // Bilinear: both rows are blended across by `fx`, then with each other by `fy`.
        out[static_cast<std::size_t>(x)] = static_cast<float>((top + (bottom - top) * fy) / 255.0);
    }
}

}  // namespace

std::optional<platform::RgbaImage> WEBitmap::shaded(const platform::RgbaImage& image, const WEColor& color,
                                                    const std::vector<WEShadeEffect>& effects, float alpha) {
    if (color == WEColor{1, 1, 1} && alpha >= 1 && effects.empty()) return std::nullopt;
    platform::RgbaImage bitmap = image.premultiplied();
    const std::int64_t width = bitmap.width();
    const std::int64_t height = bitmap.height();

    // A mode-0 tint replaces colour and coverage alike, so it paints transparent pixels too.
    const bool paintsTransparent = std::any_of(effects.begin(), effects.end(), [](const WEShadeEffect& effect) {
        const auto* tint = std::get_if<WEShadeEffect::Tint>(&effect.kind);
        return tint != nullptr && tint->mode == 0;
    });

    // One row buffer per effect, refilled for each picture row. The buffer of an effect without a
    // mask stays empty and is not read, as such an effect uses 1.
    std::vector<std::vector<float>> masks(effects.size());
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::size_t e = 0; e < effects.size(); ++e) {
            if (const WEMask* mask = effects[e].mask()) maskRow(*mask, y, width, height, masks[e]);
        }
        std::uint8_t* p = bitmap.row(y).data();
        for (std::int64_t x = 0; x < width; ++x, p += 4) {
            WEColor m{0, 0, 0};
            float o = p[3] / 255.0f;
            // Skipping here also avoids dividing by a zero alpha below. When a mode-0 tint is
            // present the pixel goes on, starting from black with no coverage.
            if (p[3] == 0) {
                if (!paintsTransparent) continue;
            } else {
                // Recovers the straight colour before tinting it. The cap is needed because layer
                // colours may exceed 1.
                for (int k = 0; k < 3; ++k) m[k] = std::min((p[k] / 255.0f) / o * color[k], 1.0f);
            }
            // Effects run in list order, and the order shows: an opacity after a mode-0 tint thins
            // the result, while one before it is overwritten when the tint sets `o` to 1.
            for (std::size_t e = 0; e < effects.size(); ++e) {
                const float maskValue = effects[e].mask() ? masks[e][static_cast<std::size_t>(x)] : 1.0f;
                if (const auto* opacity = std::get_if<WEShadeEffect::Opacity>(&effects[e].kind)) {
                    o *= opacity->alpha * maskValue;
                    continue;
                }
                const auto& tint = std::get<WEShadeEffect::Tint>(effects[e].kind);
                const float amount = tint.alpha * maskValue;
                const WEColor r = WEBlendMode::apply(tint.mode, m, tint.color);
                // Moves from the old colour towards the blended one by `amount`. A channel of 100
                // multiplied by 0 at amount 0.5 goes from 0.392 to 0.196, stored as 50 when
                // opaque.
                for (int k = 0; k < 3; ++k) m[k] = std::clamp(m[k] + amount * (r[k] - m[k]), 0.0f, 1.0f);
                if (tint.mode == 0) o = 1;
            }
            o = std::clamp(o * alpha, 0.0f, 1.0f);
            // Premultiplies again, and the added 0.5 rounds to nearest: full blue at alpha 0.5 is
            // 127.5 + 0.5, stored as 128.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(m[k] * o * 255 + 0.5f);
            p[3] = static_cast<std::uint8_t>(o * 255 + 0.5f);
        }
    }
    return bitmap;
}

}  // namespace vorlith
