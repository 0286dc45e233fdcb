/*
 * Builds and transforms premultiplied pictures of four bytes a pixel. `scaled` and `oriented` get
 * their result from `empty`, so it shares the source's colour space, and a refused size comes back
 * as nothing. Scaling works out its weights per axis in `tapsFor`, then runs a horizontal and a
 * vertical pass. Turning walks the output and looks up the stored pixel for each place. `paste`
 * alone writes into the bitmap it is called on.
 */
#include "platform/image/RGBABitmap.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace vorlith::platform {
namespace {

// How a stored picture is brought upright. The reflection is along the axes of the turned picture,
// not the stored one.
struct Turn {
    // Quarter turns clockwise: 0, 1 (90°), 2 (180°) or 3 (90° counter-clockwise).
    int quarters = 0;
    enum class Reflection { none, leftRight, topBottom } reflection = Reflection::none;
};

// Rotation first, then reflection: for 7 a clockwise turn and a top-bottom flip give the
// same picture as a counter-clockwise turn and a left-right flip.
Turn turnFor(int orientation) {
    switch (orientation) {
        case 2: return {0, Turn::Reflection::leftRight};
        case 3: return {2, Turn::Reflection::none};
        case 4: return {0, Turn::Reflection::topBottom};
        case 5: return {1, Turn::Reflection::leftRight};
        case 6: return {1, Turn::Reflection::none};
        case 7: return {1, Turn::Reflection::topBottom};
        case 8: return {3, Turn::Reflection::none};
        // Orientation 1 and unknown values turn nothing, so `oriented` makes a plain copy.
        default: return {};
    }
}

// The weights of a separable triangle filter from `from` samples to `to` samples: a plain
// linear interpolation when enlarging, an average over the covered span when reducing, so
// neither direction skips source pixels.
struct Taps {
    // For output sample i, `weights[i][k]` belongs to input sample `first[i] + k`.
    std::vector<std::int64_t> first;
    std::vector<std::vector<float>> weights;
};

Taps tapsFor(std::int64_t from, std::int64_t to) {
    Taps taps;
    taps.first.resize(static_cast<std::size_t>(to));
    taps.weights.resize(static_cast<std::size_t>(to));
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    // Reducing widens the triangle with the ratio so that it spans the skipped samples; enlarging
    // holds it at one sample either side.
    const double support = std::max(1.0, ratio);
    for (std::int64_t i = 0; i < to; ++i) {
        // Samples sit at pixel centres, so the edges of both pictures line up: from 4 to 2, output
        // 0 is centred on input 0.5.
        const double centre = (static_cast<double>(i) + 0.5) * ratio - 0.5;
        // Takes only samples strictly inside the triangle and clips them to the picture, so
        // `scaled` never reads outside a row or column. From 4 to 2, output 0 covers inputs 0 to 2
        // with weights 0.75, 0.75 and 0.25.
        const auto low = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - support)) + 1);
        const auto high = std::min<std::int64_t>(from - 1, static_cast<std::int64_t>(std::ceil(centre + support)) - 1);
        std::vector<float> weights;
        double total = 0;
        for (std::int64_t s = low; s <= high; ++s) {
            const double weight = std::max(0.0, 1.0 - std::abs(static_cast<double>(s) - centre) / support);
            weights.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total <= 0) {
            // Only at the very edges: take the nearest sample.
            const auto nearest = std::clamp<std::int64_t>(std::llround(centre), 0, from - 1);
            taps.first[static_cast<std::size_t>(i)] = nearest;
            taps.weights[static_cast<std::size_t>(i)] = {1.0f};
            continue;
        }
        // Makes up for samples clipped at the edges and keeps flat areas at their value: 0.75,
        // 0.75 and 0.25 over 1.75 become about 0.43, 0.43 and 0.14.
        for (auto& weight : weights) weight = static_cast<float>(weight / total);
        taps.first[static_cast<std::size_t>(i)] = low;
        taps.weights[static_cast<std::size_t>(i)] = std::move(weights);
    }
    return taps;
}

}  // namespace

std::optional<RGBABitmap> RGBABitmap::from(const RgbaImage& image) {
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    return RGBABitmap(image.premultiplied(), nullptr);
}

std::optional<RGBABitmap> RGBABitmap::from(RgbaImage&& image) {
    // Checked before the move, so a refused picture stays with the caller.
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    return RGBABitmap(std::move(image).premultiplied(), nullptr);
}

std::optional<RGBABitmap> RGBABitmap::empty(std::int64_t width, std::int64_t height, const RGBABitmap& like) {
    if (width < 1 || height < 1) return std::nullopt;
    auto image = RgbaImage::create(width, height, RgbaImage::Alpha::premultiplied);
    if (!image) return std::nullopt;
    return RGBABitmap(std::move(*image), like.space_);
}

void RGBABitmap::paste(const RGBABitmap& source, std::int64_t x, std::int64_t y) {
    // A source 10 wide pasted at x = -3 fills columns 0 to 6 here, if there are that many, read
    // from its column 3 on. Bytes go over unconverted, so both bitmaps need the same colour space.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min(x + source.width(), width());
    const std::int64_t bottom = std::min(y + source.height(), height());
    if (left >= right || top >= bottom) return;
    const auto bytes = static_cast<std::size_t>(right - left) * 4;
    for (std::int64_t row = top; row < bottom; ++row) {
        auto from = source.image_.row(row - y).subspan(static_cast<std::size_t>(left - x) * 4, bytes);
        auto to = image_.row(row).subspan(static_cast<std::size_t>(left) * 4, bytes);
        std::memcpy(to.data(), from.data(), bytes);
    }
}

std::optional<RGBABitmap> RGBABitmap::scaled(std::int64_t width, std::int64_t height) const {
    if (width < 1 || height < 1) return std::nullopt;
    auto result = empty(width, height, *this);
    if (!result) return std::nullopt;
    // Horizontal pass into floats of the target width and the source height, then the
    // vertical pass; premultiplied pixels average without colour fringes.
    const Taps across = tapsFor(this->width(), width);
    const Taps down = tapsFor(this->height(), height);
    const auto rowFloats = static_cast<std::size_t>(width) * 4;
    // Floats keep the fractions between the passes, so values are rounded to bytes only once, at
    // the end.
    std::vector<float> middle(rowFloats * static_cast<std::size_t>(this->height()));
    for (std::int64_t row = 0; row < this->height(); ++row) {
        auto source = image_.row(row);
        float* target = middle.data() + static_cast<std::size_t>(row) * rowFloats;
        for (std::int64_t column = 0; column < width; ++column) {
            const auto& weights = across.weights[static_cast<std::size_t>(column)];
            const auto first = static_cast<std::size_t>(across.first[static_cast<std::size_t>(column)]);
            for (std::size_t c = 0; c < 4; ++c) {
                float sum = 0;
                for (std::size_t k = 0; k < weights.size(); ++k) sum += weights[k] * source[(first + k) * 4 + c];
                target[static_cast<std::size_t>(column) * 4 + c] = sum;
            }
        }
    }
    for (std::int64_t row = 0; row < height; ++row) {
        const auto& weights = down.weights[static_cast<std::size_t>(row)];
        const auto first = static_cast<std::size_t>(down.first[static_cast<std::size_t>(row)]);
        auto target = result->image_.row(row);
        for (std::size_t i = 0; i < rowFloats; ++i) {
            float sum = 0;
            for (std::size_t k = 0; k < weights.size(); ++k) sum += weights[k] * middle[(first + k) * rowFloats + i];
            // The four channels share the same non-negative weights, so a colour no greater than
            // its alpha stays so after rounding.
            target[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return result;
}

std::optional<RGBABitmap> RGBABitmap::oriented(int orientation) const {
    const Turn turn = turnFor(orientation);
    const bool sideways = turn.quarters % 2 == 1;
    const std::int64_t w = width();
    const std::int64_t h = height();
    // An odd number of quarter turns swaps the sides: 3 × 2 becomes 2 × 3.
    auto result = empty(sideways ? h : w, sideways ? w : h, *this);
    if (!result) return std::nullopt;
    const std::int64_t outWidth = result->width();
    const std::int64_t outHeight = result->height();
    const auto* source = image_.pixels().data();
    auto* target = result->image_.pixels().data();
    for (std::int64_t y = 0; y < outHeight; ++y) {
        for (std::int64_t x = 0; x < outWidth; ++x) {
            // Undo the reflection, then the rotation, to find the stored pixel.
            std::int64_t rx = x;
            std::int64_t ry = y;
            if (turn.reflection == Turn::Reflection::leftRight) rx = outWidth - 1 - x;
            if (turn.reflection == Turn::Reflection::topBottom) ry = outHeight - 1 - y;
            std::int64_t sx = rx;
            std::int64_t sy = ry;
            switch (turn.quarters) {
                // For a stored 3 × 2 picture, output (0, 0) reads column 0, row 1: the bottom left
                // pixel moves to the top left.
                case 1: sx = ry, sy = h - 1 - rx; break;  // clockwise
                case 2: sx = w - 1 - rx, sy = h - 1 - ry; break;
                case 3: sx = w - 1 - ry, sy = rx; break;  // counter-clockwise
                default: break;
            }
            // The target index steps by the turned width and the source index by the stored one;
            // they differ when the sides are swapped.
            std::memcpy(target + (static_cast<std::size_t>(y * outWidth + x)) * 4,
                        source + (static_cast<std::size_t>(sy * w + sx)) * 4, 4);
        }
    }
    return result;
}

}  // namespace vorlith::platform
