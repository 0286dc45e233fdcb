#include "core/still/WEStillCanvas.h"

#include "core/still/StillCanvasView.h"
#include "core/still/StillFill.h"
#include "core/still/StillImageDrawing.h"
#include "core/still/WEBitmap.h"
#include "core/still/WEBlendMode.h"
#include "core/we/WEFormatError.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// A pixel count along one side: rounded half away from zero, at least 1, and kept in a
// range where the conversion is defined (the bitmap refuses anything that large).
std::int64_t pixelCount(double length) {
    const double rounded = std::round(length);
    if (!(rounded >= 1)) return 1;
    return static_cast<std::int64_t>(std::min(rounded, 1e15));
}

platform::RgbaImage canvasBitmap(const StillRect& canvas, double scale) {
    return WEBitmap::make(pixelCount(canvas.absoluteWidth() * scale), pixelCount(canvas.absoluteHeight() * scale));
}

WEColor unpremultiplied(const std::uint8_t* pixel) {
    const float alpha = pixel[3];
    return {pixel[0] / alpha, pixel[1] / alpha, pixel[2] / alpha};
}

void writePremultiplied(std::uint8_t* pixel, const WEColor& color) {
    const float alpha = pixel[3];
    for (int k = 0; k < 3; ++k) {
        pixel[k] = static_cast<std::uint8_t>(std::min(color[k] * alpha + 0.5f, 255.0f));
    }
}

}  // namespace

WEStillCanvas::WEStillCanvas(const StillRect& canvas, double scale)
    : canvas_(canvas), bitmap_(canvasBitmap(canvas, scale)) {
    const double sx = static_cast<double>(bitmap_.width()) / canvas.absoluteWidth();
    const double sy = static_cast<double>(bitmap_.height()) / canvas.absoluteHeight();
    toPixels_ = {sx, 0, 0, sy, -canvas.minX() * sx, -canvas.minY() * sy};
}

std::optional<StillRect> WEStillCanvas::pixelBox(const StillRect& rect) const {
    const StillRect mapped = rect.applying(toPixels_);
    if (!mapped.isFinite()) return std::nullopt;
    return mapped.integral().intersection(
        {0, 0, static_cast<double>(bitmap_.width()), static_cast<double>(bitmap_.height())});
}

void WEStillCanvas::draw(const StillImageSource& image, const StillRect& quad, const StillTransform& transform,
                         Blend blend) {
    const StillTransform toDevice = transform.concatenating(toPixels_);
    if (blend == Blend::normal()) {
        if (transform.b == 0 && transform.c == 0 && transform.a > 0 && transform.d > 0) {
            // The common axis-aligned placement: the quad's pixel rectangle directly.
            const StillRect pixels{(quad.minX() * transform.a + transform.tx - canvas_.minX()) * toPixels_.a,
                                   (quad.minY() * transform.d + transform.ty - canvas_.minY()) * toPixels_.d,
                                   quad.absoluteWidth() * transform.a * toPixels_.a,
                                   quad.absoluteHeight() * transform.d * toPixels_.d};
            drawImage(bitmap_, image, pixels, StillTransform{});
        } else {
            drawImage(bitmap_, image, quad, toDevice);
        }
        return;
    }
    const auto box = pixelBox(quad.applying(transform));
    if (!box) return;
    platform::RgbaImage layer = WEBitmap::make(static_cast<std::int64_t>(box->width), static_cast<std::int64_t>(box->height));
    drawImage(layer, image, quad, toDevice.concatenating(StillTransform::translation(-box->x, -box->y)));
    combine(layer, *box, blend);
}

void WEStillCanvas::combine(const platform::RgbaImage& source, const StillRect& box, Blend blend) {
    const auto originX = static_cast<std::int64_t>(box.x);
    const auto firstRow = bitmap_.height() - static_cast<std::int64_t>(box.y) - source.height();
    // Callers pass boxes from `pixelBox` that hold the source; rows and columns outside the
    // canvas are still skipped so a wrong box can never write out of bounds.
    const std::int64_t rowStart = std::max<std::int64_t>(0, -firstRow);
    const std::int64_t rowEnd = std::min(source.height(), bitmap_.height() - firstRow);
    const std::int64_t columnStart = std::max<std::int64_t>(0, -originX);
    const std::int64_t columnEnd = std::min(source.width(), bitmap_.width() - originX);
    if (columnStart >= columnEnd) return;
    const StillCanvasView target(bitmap_);
    for (std::int64_t i = rowStart; i < rowEnd; ++i) {
        const std::uint8_t* s = source.row(i).data() + columnStart * 4;
        std::uint8_t* d = target.pixel(originX + columnStart, firstRow + i);
        for (std::int64_t j = columnStart; j < columnEnd; ++j, s += 4, d += 4) {
            const unsigned sourceAlpha = s[3];
            if (sourceAlpha == 0) continue;
            if (blend.kind == Blend::Kind::normal) {
                for (int k = 0; k < 4; ++k) {
                    d[k] = static_cast<std::uint8_t>(std::min(255u, s[k] + (d[k] * (255u - sourceAlpha) + 127u) / 255u));
                }
                continue;
            }
            if (d[3] == 0) continue;
            const WEColor base = unpremultiplied(d);
            const WEColor top = unpremultiplied(s);
            const WEColor result = blend.kind == Blend::Kind::additive
                                       ? WEColor{base[0] + top[0], base[1] + top[1], base[2] + top[2]}
                                       : WEBlendMode::apply(blend.mode, base, top);
            const float amount = static_cast<float>(sourceAlpha) / 255.0f;
            WEColor mixed;
            for (int k = 0; k < 3; ++k) mixed[k] = std::clamp(base[k] + amount * (result[k] - base[k]), 0.0f, 1.0f);
            writePremultiplied(d, mixed);
        }
    }
}

void WEStillCanvas::adjust(int mode, float amount) {
    if (mode == 6 || !WEBlendMode::isLayerMode(mode)) return;
    for (std::int64_t y = 0; y < bitmap_.height(); ++y) {
        std::uint8_t* p = bitmap_.row(y).data();
        for (std::int64_t x = 0; x < bitmap_.width(); ++x, p += 4) {
            if (p[3] == 0) continue;
            const WEColor c = unpremultiplied(p);
            const WEColor r = WEBlendMode::apply(mode, c, c);
            WEColor mixed;
            for (int k = 0; k < 3; ++k) mixed[k] = std::clamp(c[k] + amount * (r[k] - c[k]), 0.0f, 1.0f);
            writePremultiplied(p, mixed);
        }
    }
}

WESceneResult WEStillCanvas::finish() {
    const auto count = static_cast<double>(bitmap_.width()) * static_cast<double>(bitmap_.height());
    double missingAlpha = 0;
    for (std::int64_t y = 0; y < bitmap_.height(); ++y) {
        const std::uint8_t* p = bitmap_.row(y).data();
        std::uint64_t rowSum = 0;
        for (std::int64_t x = 0; x < bitmap_.width(); ++x, p += 4) rowSum += 255u - p[3];
        missingAlpha += static_cast<double>(rowSum);
    }
    const double transparency = missingAlpha / (count * 255);

    fillDestinationOver(bitmap_, {0, 0, 0, 255});

    double sum = 0;
    double sumOfSquares = 0;
    for (std::int64_t y = 0; y < bitmap_.height(); ++y) {
        const std::uint8_t* p = bitmap_.row(y).data();
        for (std::int64_t x = 0; x < bitmap_.width(); ++x, p += 4) {
            const double e = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            sum += e;
            sumOfSquares += e * e;
        }
    }
    const double mean = sum / count;
    const double deviation = std::sqrt(std::max(sumOfSquares / count - mean * mean, 0.0));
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
