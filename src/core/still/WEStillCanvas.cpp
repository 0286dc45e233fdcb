/*
 * Composites layers into one premultiplied bitmap and turns it into the finished still. `draw` and
 * `fill` hand a painter to `paint`, which paints straight onto the canvas for the normal blend, or
 * onto a layer of its own that `combine` then mixes in pixel by pixel. `adjust` recolours what is
 * already there, so its place among the drawing calls changes the result. `finish` comes last,
 * because it puts black under the picture and moves the bitmap out. Drawing coordinates have y up
 * while bitmap rows count from the top, and `combine` converts between the two.
 */
#include "core/still/WEStillCanvas.h"

#include "core/still/StillCanvasView.h"
#include "core/still/StillFill.h"
#include "core/still/StillImageDrawing.h"
#include "core/still/WEBitmap.h"
#include "core/still/WEBlendMode.h"
#include "core/we/WEFormatError.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorlith {

namespace {

// A pixel count along one side: rounded half away from zero, at least 1, and kept in a
// range where the conversion is defined (the bitmap refuses anything that large).
std::int64_t pixelCount(double length) {
    const double rounded = std::round(length);
    // Written as a negated comparison so that NaN, which fails `>=`, also ends up as 1 instead of
    // reaching the integer conversion.
    if (!(rounded >= 1)) return 1;
    return static_cast<std::int64_t>(std::min(rounded, 1e15));
}

platform::RgbaImage canvasBitmap(const Rect& canvas, double scale) {
    return WEBitmap::make(pixelCount(canvas.absoluteWidth() * scale), pixelCount(canvas.absoluteHeight() * scale));
}

// Divides by the alpha byte, so callers must skip transparent pixels first. A channel no larger
// than its alpha gives 0...1: 64 at alpha 128 is 0.5.
WEColor unpremultiplied(const std::uint8_t* pixel) {
    const float alpha = pixel[3];
    return {pixel[0] / alpha, pixel[1] / alpha, pixel[2] / alpha};
}

// Reads the alpha byte already in the pixel and leaves it alone. Adding 0.5 before the truncating
// cast rounds to nearest, and the cap holds full white at alpha 255 (255.5) to 255. The cast needs
// a colour that isn't negative, which callers ensure by clamping.
void writePremultiplied(std::uint8_t* pixel, const WEColor& color) {
    const float alpha = pixel[3];
    for (int k = 0; k < 3; ++k) {
        pixel[k] = static_cast<std::uint8_t>(std::min(color[k] * alpha + 0.5f, 255.0f));
    }
}

// A pixel (not transparent) blended with itself under `mode` by `amount`.
void adjustPixel(std::uint8_t* pixel, int mode, float amount) {
    const WEColor c = unpremultiplied(pixel);
    const WEColor r = WEBlendMode::apply(mode, c, c);
    WEColor mixed;
    // `amount` 0 gives back the old colour and 1 the blended one. Clamping comes after the mix, so
    // a blend result above 1 still counts in full towards the mixture.
    for (int k = 0; k < 3; ++k) mixed[k] = std::clamp(c[k] + amount * (r[k] - c[k]), 0.0f, 1.0f);
    writePremultiplied(pixel, mixed);
}

// The adjusted channel of a pixel by alpha (rows) and channel (columns), for a channelwise
// mode; transparent pixels keep their channels.
std::vector<std::uint8_t> adjustmentTable(int mode, float amount) {
    std::vector<std::uint8_t> table(256 * 256);
    // Row 0 maps each value to itself, which lets `adjust` look up transparent pixels without a
    // branch and keeps alpha 0 away from the division in `unpremultiplied`.
    for (unsigned value = 0; value < 256; ++value) table[value] = static_cast<std::uint8_t>(value);
    std::uint8_t pixel[4] = {};
    for (unsigned alpha = 1; alpha < 256; ++alpha) {
        for (unsigned value = 0; value < 256; ++value) {
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(value);
            pixel[3] = static_cast<std::uint8_t>(alpha);
            adjustPixel(pixel, mode, amount);
            // All three channels went in equal and the mode treats them separately, so the first
            // one stands for the others.
            table[alpha * 256 + value] = pixel[0];
        }
    }
    return table;
}

}  // namespace

WEStillCanvas::WEStillCanvas(const Rect& canvas, double scale, StillRowBands bands)
    : canvas_(canvas), bitmap_(canvasBitmap(canvas, scale)), bands_(bands) {
    // The scale is taken from the bitmap's real size, not from `scale`, because the sides were
    // rounded. A canvas 1920 wide at 0.0001 gets 1 pixel, so `sx` is 1/1920 and the scene still
    // spans the bitmap exactly.
    const double sx = static_cast<double>(bitmap_.width()) / canvas.absoluteWidth();
    const double sy = static_cast<double>(bitmap_.height()) / canvas.absoluteHeight();
    // The translation puts the canvas's lower left corner at pixel (0, 0): with minX 100 and a
    // scale of 2 it is −200.
    toPixels_ = {sx, 0, 0, sy, -canvas.minX() * sx, -canvas.minY() * sy};
}

std::optional<Rect> WEStillCanvas::pixelBox(const Rect& rect) const {
    const Rect mapped = transformedBounds(rect, toPixels_);
    if (!mapped.isFinite()) return std::nullopt;
    // Widening to whole pixels before clipping keeps partly covered edge pixels. A span of
    // −2...2.4 becomes −2...3 and then 0...3 within the bitmap.
    return mapped.integral().intersection(
        {0, 0, static_cast<double>(bitmap_.width()), static_cast<double>(bitmap_.height())});
}

void WEStillCanvas::inBands(platform::RgbaImage& target,
                            const std::function<void(const StillCanvasView&)>& work) const {
    const StillCanvasView whole(target);
    // Each call receives a view limited to its own rows, so bands running side by side don't write
    // the same pixels. Whatever `work` captures is shared between them and must be read only or
    // split by band.
    bands_.run(0, target.height(), [&](std::int64_t first, std::int64_t end) { work(whole.rows(first, end)); });
}

void WEStillCanvas::paint(const Rect& quad, const StillTransform& transform, Blend blend, const Painter& painter) {
    const StillTransform toDevice = transform.concatenating(toPixels_);
    // Source-over can be done in place by the painter. Other blends need the layer's own colour
    // and alpha beside the canvas's, hence the separate bitmap below.
    if (blend == Blend::normal()) {
        inBands(bitmap_, [&](const StillCanvasView& band) { painter(band, toDevice); });
        return;
    }
    const auto box = pixelBox(transformedBounds(quad, transform));
    // Nothing of the quad falls on the canvas, so no layer is allocated.
    if (!box) return;
    platform::RgbaImage layer =
        WEBitmap::make(static_cast<std::int64_t>(box->width), static_cast<std::int64_t>(box->height));
    // Moves the box's lower left corner to the layer's origin: for a box at x 40, canvas pixel 42
    // becomes layer pixel 2.
    const StillTransform toLayer = toDevice.concatenating(StillTransform::translation(-box->x, -box->y));
    inBands(layer, [&](const StillCanvasView& band) { painter(band, toLayer); });
    combine(layer, *box, blend);
}

void WEStillCanvas::draw(const StillImageSource& image, const Rect& quad, const StillTransform& transform,
                         Blend blend) {
    // Only an upright, unmirrored placement stays a plain rectangle with positive sides. A flip
    // such as a = −1 goes through `paint`, as do turned pictures and the other blends.
    if (blend == Blend::normal() && transform.b == 0 && transform.c == 0 && transform.a > 0 && transform.d > 0) {
        // The common axis-aligned placement: the quad's pixel rectangle directly.
        const Rect pixels{(quad.minX() * transform.a + transform.tx - canvas_.minX()) * toPixels_.a,
                          (quad.minY() * transform.d + transform.ty - canvas_.minY()) * toPixels_.d,
                          quad.absoluteWidth() * transform.a * toPixels_.a,
                          quad.absoluteHeight() * transform.d * toPixels_.d};
        // `pixels` is already in drawing coordinates, so the transform passed on is the identity.
        inBands(bitmap_, [&](const StillCanvasView& band) { drawImage(band, image, pixels, StillTransform{}); });
        return;
    }
    paint(quad, transform, blend, [&](const StillCanvasView& target, const StillTransform& toDevice) {
        drawImage(target, image, quad, toDevice);
    });
}

void WEStillCanvas::fill(const Rect& quad, const StillTransform& transform, const StillPremultipliedColor& color,
                         Blend blend) {
    paint(quad, transform, blend, [&](const StillCanvasView& target, const StillTransform& toDevice) {
        fillRect(target, quad, toDevice, color);
    });
}

void WEStillCanvas::combine(const platform::RgbaImage& source, const Rect& box, Blend blend) {
    const auto originX = static_cast<std::int64_t>(box.x);
    // `box.y` counts up from the bottom edge, rows count down from the top. On a canvas 20 rows
    // high, a box at y 0 and 5 high starts at row 15.
    const auto firstRow = bitmap_.height() - static_cast<std::int64_t>(box.y) - source.height();
    // Callers pass boxes from `pixelBox` that hold the source; rows and columns outside the
    // canvas are still skipped so a wrong box can never write out of bounds.
    const std::int64_t rowStart = std::max<std::int64_t>(0, -firstRow);
    const std::int64_t rowEnd = std::min(source.height(), bitmap_.height() - firstRow);
    const std::int64_t columnStart = std::max<std::int64_t>(0, -originX);
    const std::int64_t columnEnd = std::min(source.width(), bitmap_.width() - originX);
    if (columnStart >= columnEnd) return;
    const StillCanvasView target(bitmap_);
    // The run covers canvas rows, not source rows, so a band owns the rows it writes; subtracting
    // `firstRow` finds the matching source row.
    bands_.run(firstRow + rowStart, firstRow + rowEnd, [&](std::int64_t bandFirst, std::int64_t bandEnd) {
        for (std::int64_t row = bandFirst; row < bandEnd; ++row) {
            const std::uint8_t* s = source.row(row - firstRow).data() + columnStart * 4;
            std::uint8_t* d = target.pixel(originX + columnStart, row);
            for (std::int64_t j = columnStart; j < columnEnd; ++j, s += 4, d += 4) {
                const unsigned sourceAlpha = s[3];
                if (sourceAlpha == 0) continue;
                if (blend.kind == Blend::Kind::normal) {
                    for (int k = 0; k < 4; ++k) {
                        // Source-over on premultiplied bytes, where adding 127 rounds the division
                        // to nearest. Source 77 at alpha 128 over 153 gives 77 + (153 × 127 + 127)
                        // / 255 = 77 + 76 = 153. The cap stops a channel larger than its alpha
                        // from wrapping round.
                        d[k] = static_cast<std::uint8_t>(
                            std::min(255u, s[k] + (d[k] * (255u - sourceAlpha) + 127u) / 255u));
                    }
                    continue;
                }
                // A transparent canvas pixel has no colour to blend with. These blends change
                // colour only and never add coverage, so it stays transparent.
                if (d[3] == 0) continue;
                const WEColor base = unpremultiplied(d);
                const WEColor top = unpremultiplied(s);
                const WEColor result = blend.kind == Blend::Kind::additive
                                           ? WEColor{base[0] + top[0], base[1] + top[1], base[2] + top[2]}
                                           : WEBlendMode::apply(blend.mode, base, top);
                const float amount = static_cast<float>(sourceAlpha) / 255.0f;
                WEColor mixed;
                for (int k = 0; k < 3; ++k) {
                    // Clamping after mixing matters for sums above 1. Additive 0.6 + 0.6 = 1.2 at
                    // source alpha 128 gives 0.6 + 0.502 × 0.6 ≈ 0.90, byte 230; clamping the sum
                    // first would give about 0.80, byte 204.
                    mixed[k] = std::clamp(base[k] + amount * (result[k] - base[k]), 0.0f, 1.0f);
                }
                writePremultiplied(d, mixed);
            }
        }
    });
}

void WEStillCanvas::adjust(int mode, float amount) {
    // Mode 6 keeps the larger of two channels, so a colour blended with itself would come back
    // unchanged.
    if (mode == 6 || !WEBlendMode::isLayerMode(mode)) return;
    if (WEBlendMode::isChannelwise(mode)) {
        // Each new channel is a function of that channel and the alpha alone: the same
        // arithmetic as below, done once per pair instead of once per pixel.
        const auto table = adjustmentTable(mode, amount);
        inBands(bitmap_, [&](const StillCanvasView& band) {
            for (std::int64_t y = band.firstRow(); y < band.endRow(); ++y) {
                std::uint8_t* p = band.pixel(0, y);
                for (std::int64_t x = 0; x < band.width(); ++x, p += 4) {
                    // The table is complete before the bands start and is only read here, so they
                    // can share it. The pixel's alpha selects the row and the old channel the
                    // entry.
                    const std::uint8_t* results = table.data() + std::size_t{p[3]} * 256;
                    for (int k = 0; k < 3; ++k) p[k] = results[p[k]];
                }
            }
        });
        return;
    }
    // Here a new channel depends on the other two as well, so a table by alpha and one channel
    // can't hold the result and the blend is worked out for each pixel.
    inBands(bitmap_, [&](const StillCanvasView& band) {
        for (std::int64_t y = band.firstRow(); y < band.endRow(); ++y) {
            std::uint8_t* p = band.pixel(0, y);
            for (std::int64_t x = 0; x < band.width(); ++x, p += 4) {
                if (p[3] != 0) adjustPixel(p, mode, amount);
            }
        }
    });
}

WESceneResult WEStillCanvas::finish() {
    // One pass per band: the coverage the composite lacks, then black under it, then the
    // luminance of the result. Sums are kept per band and added in band order, so they do
    // not depend on how the bands were shared out.
    struct Sums {
        std::uint64_t missingAlpha = 0;
        double luminance = 0;
        double luminanceSquares = 0;
    };
    // One slot per band, found through `bandOf`, lets the bands add up their sums without locking.
    std::vector<Sums> bands(static_cast<std::size_t>(StillRowBands::bandCount(bitmap_.height())));
    const StillPremultipliedColor black{0, 0, 0, 255};
    inBands(bitmap_, [&](const StillCanvasView& band) {
        Sums& sums = bands[static_cast<std::size_t>(StillRowBands::bandOf(band.firstRow()))];
        for (std::int64_t y = band.firstRow(); y < band.endRow(); ++y) {
            const std::uint8_t* p = band.pixel(0, y);
            // Has to run before black goes underneath, since after that no alpha is missing.
            for (std::int64_t x = 0; x < band.width(); ++x, p += 4) sums.missingAlpha += 255u - p[3];
        }
        fillDestinationOver(band, black);
        for (std::int64_t y = band.firstRow(); y < band.endRow(); ++y) {
            const std::uint8_t* p = band.pixel(0, y);
            for (std::int64_t x = 0; x < band.width(); ++x, p += 4) {
                // The weights add up to 1, so a grey of 128 has luminance 128 and the figures
                // below are on the 0...255 scale.
                const double e = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
                sums.luminance += e;
                sums.luminanceSquares += e * e;
            }
        }
    });
    Sums total;
    for (const Sums& band : bands) {
        total.missingAlpha += band.missingAlpha;
        total.luminance += band.luminance;
        total.luminanceSquares += band.luminanceSquares;
    }
    const auto count = static_cast<double>(bitmap_.width()) * static_cast<double>(bitmap_.height());
    const double transparency = static_cast<double>(total.missingAlpha) / (count * 255);
    const double mean = total.luminance / count;
    // Variance as the mean of the squares less the square of the mean; rounding can push it just
    // below zero, which `max` catches before the root. Half black and half white gives 32512.5 −
    // 16256.25, a deviation of 127.5.
    const double deviation = std::sqrt(std::max(total.luminanceSquares / count - mean * mean, 0.0));
    if (deviation < 1) {
        return WESceneResult::none("the composite is one flat colour (luminance " +
                                   WEFormatText::integer(static_cast<std::int64_t>(std::round(mean))) + "/255)");
    }
    // Every pixel is opaque now, so the premultiplied bytes are the straight ones too and
    // the composite itself becomes the still.
    return {WESceneResult::Image{std::move(bitmap_).straightened(), canvas_.absoluteWidth(), canvas_.absoluteHeight(),
                                 transparency}};
}

}  // namespace vorlith
