/*
 * Draws a finished text layout into a bitmap, gray coverage or RGBA. Each run's glyphs take one of
 * three ways: ready masks of grid-fitted glyphs, outlines collected and filled in batches, or the
 * font's own bitmaps scaled down or up. All of them end in one shared target, which clips to the
 * bitmap and composites over what is already there. Outlines and bitmaps are drawn run by run,
 * masks after the last run. RGBA stays premultiplied until the very end, when it is converted to
 * straight alpha.
 */
#include "scene/text/WESceneTextLayout.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Int = std::int64_t;

// Where coverage lands: gray bytes, or premultiplied RGBA painted in one colour.
struct Target {
    // A reference to the caller's buffer, which must keep its size while the target is in use.
    std::vector<std::uint8_t>& bytes;
    Int width;
    Int height;
    bool rgba;
    std::array<std::uint8_t, 3> color;

    // Coverage `s` over the pixel at (x, y), y up from the bottom row.
    void cover(Int x, Int y, std::uint8_t s) {
        if (s == 0 || x < 0 || y < 0 || x >= width || y >= height) {
            return;
        }
        // The bytes start with the top row while y counts from the bottom, so the row is flipped.
        std::size_t at = static_cast<std::size_t>((height - 1 - y) * width + x);
        if (!rgba) {
            std::uint8_t& d = bytes[at];
            // Source-over with rounding: 128 over 128 gives 128 + (127 * 128 + 127) / 255 = 192.
            // The sum can't pass 255, so overlapping glyphs saturate instead of wrapping.
            d = static_cast<std::uint8_t>(s + ((255 - s) * d + 127) / 255);
            return;
        }
        std::uint8_t* d = &bytes[at * 4];
        for (int c = 0; c < 3; ++c) {
            // The colour is scaled by the coverage first, as the blend below works on
            // premultiplied values.
            int source = (color[static_cast<std::size_t>(c)] * s + 127) / 255;
            d[c] = static_cast<std::uint8_t>(source + ((255 - s) * d[c] + 127) / 255);
        }
        d[3] = static_cast<std::uint8_t>(s + ((255 - s) * d[3] + 127) / 255);
    }

    // A premultiplied RGBA pixel over the pixel at (x, y).
    void paint(Int x, Int y, const std::uint8_t* source) {
        if (source[3] == 0 || x < 0 || y < 0 || x >= width || y >= height) {
            return;
        }
        std::size_t at = static_cast<std::size_t>((height - 1 - y) * width + x);
        if (!rgba) {
            // A gray target has no room for colour, so the pixel counts by its alpha alone.
            cover(x, y, source[3]);
            return;
        }
        std::uint8_t* d = &bytes[at * 4];
        int a = source[3];
        for (int c = 0; c < 4; ++c) {
            // The limit matters when a source channel is larger than its alpha, which would take
            // the sum past 255.
            d[c] = static_cast<std::uint8_t>(std::min(255, source[c] + ((255 - a) * d[c] + 127) / 255));
        }
    }
};

// Fills collected 26.6 contours (in bitmap pixels, y up) once with the nonzero rule.
void fillContours(Target& target, const std::vector<std::array<long, 2>>& points, const std::vector<char>& tags,
                  const std::vector<short>& ends) {
    if (points.empty()) {
        return;
    }
    long minX = points[0][0], minY = points[0][1], maxX = minX, maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p[0]), minY = std::min(minY, p[1]), maxX = std::max(maxX, p[0]),
        maxY = std::max(maxY, p[1]);
    }
    // Only the part of the outline's box inside the bitmap.
    Int x0 = std::max<Int>(0, static_cast<Int>(std::floor(minX / 64.0)));
    Int y0 = std::max<Int>(0, static_cast<Int>(std::floor(minY / 64.0)));
    Int x1 = std::min<Int>(target.width, static_cast<Int>(std::ceil(maxX / 64.0)));
    Int y1 = std::min<Int>(target.height, static_cast<Int>(std::ceil(maxY / 64.0)));
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    std::vector<std::array<long, 2>> moved(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The points are moved so that the cut box starts at 0; those left of or below it become
        // negative.
        moved[i] = {points[i][0] - static_cast<long>(x0 * 64), points[i][1] - static_cast<long>(y0 * 64)};
    }
    Int w = x1 - x0, h = y1 - y0;
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(w * h), 0);
    if (!WESceneFontFile::fill(moved, tags, ends, w, h, coverage.data())) {
        return;
    }
    for (Int row = 0; row < h; ++row) {
        for (Int column = 0; column < w; ++column) {
            // Row 0 of the coverage is the top of the box, so it lands on the highest y.
            target.cover(x0 + column, y0 + (h - 1 - row), coverage[static_cast<std::size_t>(row * w + column)]);
        }
    }
}

// A colour or strike bitmap, brought to the drawn size by averaging its pixels.
void drawBitmap(Target& target, const WESceneFontFile::Bitmap& bitmap, double x, double y) {
    // `scale` is the number of bitmap pixels per drawn pixel; a value that isn't positive counts
    // as 1.
    double s = bitmap.scale > 0 ? bitmap.scale : 1;
    auto outWidth = static_cast<Int>(std::ceil(static_cast<double>(bitmap.width) / s));
    auto outHeight = static_cast<Int>(std::ceil(static_cast<double>(bitmap.height) / s));
    double left = x + static_cast<double>(bitmap.left) / s;
    double top = y + static_cast<double>(bitmap.top) / s;
    // Bitmaps are placed on whole pixels, without a fractional shift.
    auto originX = static_cast<Int>(std::lround(left));
    auto originTop = static_cast<Int>(std::lround(top));
    for (Int row = 0; row < outHeight; ++row) {
        for (Int column = 0; column < outWidth; ++column) {
            Int sx0 = static_cast<Int>(std::floor(static_cast<double>(column) * s));
            Int sy0 = static_cast<Int>(std::floor(static_cast<double>(row) * s));
            // Each drawn pixel averages its own block of source pixels: at a scale of 2.5, column
            // 0 takes 0 and 1, column 1 takes 2 to 4. The `sx0 + 1` keeps at least one source
            // pixel when the bitmap is enlarged, and the outer minimum stays inside it.
            Int sx1 = std::min(bitmap.width, std::max(sx0 + 1, static_cast<Int>(std::floor((column + 1) * s))));
            Int sy1 = std::min(bitmap.height, std::max(sy0 + 1, static_cast<Int>(std::floor((row + 1) * s))));
            std::array<Int, 4> sum{0, 0, 0, 0};
            Int count = 0;
            for (Int sy = sy0; sy < sy1; ++sy) {
                for (Int sx = sx0; sx < sx1; ++sx) {
                    if (bitmap.color) {
                        const std::uint8_t* p = &bitmap.bytes[static_cast<std::size_t>((sy * bitmap.width + sx) * 4)];
                        for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += p[c];
                    } else {
                        sum[3] += bitmap.bytes[static_cast<std::size_t>(sy * bitmap.width + sx)];
                    }
                    ++count;
                }
            }
            // Rounding can put a block past the bitmap's edge; skipping it also avoids a division
            // by zero.
            if (count == 0) {
                continue;
            }
            Int px = originX + column;
            // `originTop` is the edge above the first row, so that row lies one pixel below it.
            Int py = originTop - 1 - row;
            if (bitmap.color) {
                std::uint8_t pixel[4];
                for (int c = 0; c < 4; ++c)
                    pixel[c] = static_cast<std::uint8_t>(sum[static_cast<std::size_t>(c)] / count);
                target.paint(px, py, pixel);
            } else {
                target.cover(px, py, static_cast<std::uint8_t>(sum[3] / count));
            }
        }
    }
}

// A mask held back until all runs have been drawn; the shared pointer keeps it alive until then.
struct PendingMask {
    std::shared_ptr<const WESceneGridFit::Mask> mask;
    std::array<Int, 2> pen;
};

}  // namespace

WESceneTextLayout::Raster WESceneTextLayout::raster(const std::array<double, 3>& color) const {
    Raster result;
    Int w = bitmapSize[0], h = bitmapSize[1];
    if (isEmpty || w < 1 || h < 1) {
        return result;
    }
    result.rgba = hasColorGlyphs;
    result.bytes.assign(static_cast<std::size_t>(w * h * (result.rgba ? 4 : 1)), 0);
    auto channel = [](double v) {
        // A channel that isn't finite becomes 0, and the rest is clamped before the cast, so 0.5
        // gives 128.
        return static_cast<std::uint8_t>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255));
    };
    Target target{result.bytes, w, h, result.rgba, {channel(color[0]), channel(color[1]), channel(color[2])}};
    std::vector<PendingMask> masks;
    for (const Run& run : runs) {
        std::vector<std::array<long, 2>> points;
        std::vector<char> tags;
        std::vector<short> ends;
        // Indexes of glyphs without a fitted form, drawn from the font itself after the fitted
        // ones.
        std::vector<std::size_t> plain;
        auto flush = [&] {
            fillContours(target, points, tags, ends);
            points.clear(), tags.clear(), ends.clear();
        };
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            double x = run.positions[i][0], y = run.positions[i][1];
            if (!run.gridFit) {
                plain.push_back(i);
                continue;
            }
            // Masks hold coverage for unscaled pixels, so they serve only gray layouts at scale 1.
            // When no mask is given, the glyph falls through to its fitted path.
            if (!result.rgba && scale == 1) {
                if (auto mask = run.gridFit->fit->mask(run.glyphs[i], run.gridFit->ppem,
                                                       {static_cast<Int>(x), static_cast<Int>(y)}, {w, h})) {
                    masks.push_back({mask, {static_cast<Int>(x), static_cast<Int>(y)}});
                    continue;
                }
            }
            auto path = run.gridFit->fit->entry(run.glyphs[i], run.gridFit->ppem).path;
            if (!path) {
                plain.push_back(i);
                continue;
            }
            for (const auto& contour : path->contours) {
                // `ends` stores point indexes as `short`, whose largest value is 32767, so the
                // batch is filled before it grows that far.
                if (points.size() + contour.size() > 32000) {
                    flush();
                }
                for (const auto& p : contour) {
                    // The pen is added before scaling, and the result is in 64ths of a pixel: 1.5
                    // with a pen of 2 at scale 1 gives 224.
                    points.push_back({std::lround((p[0] + x) * scale * 64), std::lround((p[1] + y) * scale * 64)});
                    tags.push_back(1);
                }
                ends.push_back(static_cast<short>(points.size() - 1));
            }
        }
        // Comes before the check of the font file, so fitted outlines are drawn even for a run
        // without one.
        flush();
        // Glyphs drawn as the font draws them: outlines in one fill, colour glyphs as bitmaps.
        const auto& file = run.font.file;
        if (!file) {
            continue;
        }
        for (std::size_t i : plain) {
            double x = run.positions[i][0] * scale, y = run.positions[i][1] * scale;
            // Bitmaps are tried for colour fonts and for fonts without outlines; a glyph that has
            // none goes on to the outline below. Bitmaps are painted at once, so the run's plain
            // outlines, filled at its end, land over them.
            if (file->hasColorGlyphs() || !file->isScalable()) {
                if (auto bitmap = file->colorBitmap(run.glyphs[i], run.font.size * scale)) {
                    drawBitmap(target, *bitmap, x, y);
                    continue;
                }
            }
            // On failure the collected outlines are filled and the glyph is tried once more with
            // empty lists; the second result is ignored.
            if (!file->appendOutline(run.glyphs[i], run.font.size * scale, x, y, points, tags, ends)) {
                flush();
                (void)file->appendOutline(run.glyphs[i], run.font.size * scale, x, y, points, tags, ends);
            }
        }
        flush();
    }
    for (const PendingMask& pending : masks) {
        const auto& mask = *pending.mask;
        for (Int j = 0; j < mask.height; ++j) {
            // Mask rows run from the top down: with origin 0, pen 2 and height 9, row 0 lands on y
            // 10 and row 8 on y 2.
            Int y = mask.origin[1] + pending.pen[1] + mask.height - 1 - j;
            for (Int k = 0; k < mask.width; ++k) {
                target.cover(mask.origin[0] + pending.pen[0] + k, y,
                             mask.bytes[static_cast<std::size_t>(j * mask.width + k)]);
            }
        }
    }
    // Divides the alpha back out, rounding to nearest: 64 at alpha 128 becomes 128. It must come
    // last, since the blending expects premultiplied values. Alpha 0 can't be divided by, and 255
    // would change nothing.
    if (result.rgba) {
        for (std::size_t at = 0; at < result.bytes.size(); at += 4) {
            int a = result.bytes[at + 3];
            if (a >= 1 && a <= 254) {
                for (int c = 0; c < 3; ++c) {
                    result.bytes[at + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
                        std::min(255, (result.bytes[at + static_cast<std::size_t>(c)] * 255 + a / 2) / a));
                }
            }
        }
    }
    return result;
}

}  // namespace vorlith
