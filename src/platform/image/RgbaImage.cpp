/*
 * Allocates RGBA pictures within a fixed size limit, cuts parts out of them and converts their
 * alpha. Both factories ask `storageSize` before they allocate, and cropping goes through
 * `create`, so it meets the same limit. The alpha conversions rewrite the colour bytes and the
 * `alpha_` tag together, and that tag is what keeps a picture from being converted twice.
 */
#include "platform/image/RgbaImage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vorlith::platform {

std::optional<std::size_t> RgbaImage::storageSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Each side is checked alone first so the product below cannot overflow.
    if (width > maximumPixels || height > maximumPixels) return std::nullopt;
    // With each side at most 2^28 the product is at most 2^56, which fits in 64 bits.
    const std::int64_t pixels = width * height;
    if (pixels > maximumPixels) return std::nullopt;
    return static_cast<std::size_t>(pixels) * 4;
}

std::optional<RgbaImage> RgbaImage::create(std::int64_t width, std::int64_t height, Alpha alpha) {
    const auto byteCount = storageSize(width, height);
    if (!byteCount) return std::nullopt;
    return RgbaImage(width, height, alpha, PixelBytes(*byteCount));
}

std::optional<RgbaImage> RgbaImage::createForOverwrite(std::int64_t width, std::int64_t height, Alpha alpha) {
    const auto byteCount = storageSize(width, height);
    if (!byteCount) return std::nullopt;
    return RgbaImage(width, height, alpha, pixelBytesForOverwrite(*byteCount));
}

RgbaImage::RgbaImage(std::int64_t width, std::int64_t height, Alpha alpha, PixelBytes pixels)
    : width_(width), height_(height), alpha_(alpha), pixels_(std::move(pixels)) {}

std::span<std::uint8_t> RgbaImage::row(std::int64_t y) {
    // The assertion disappears in builds with NDEBUG, so callers must keep y within the picture
    // themselves.
    assert(y >= 0 && y < height_);
    return std::span(pixels_).subspan(static_cast<std::size_t>(y) * bytesPerRow(), bytesPerRow());
}

std::span<const std::uint8_t> RgbaImage::row(std::int64_t y) const {
    assert(y >= 0 && y < height_);
    return std::span(pixels_).subspan(static_cast<std::size_t>(y) * bytesPerRow(), bytesPerRow());
}

std::optional<RgbaImage> RgbaImage::cropped(std::int64_t x, std::int64_t y, std::int64_t width,
                                            std::int64_t height) const {
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
    // Subtracting avoids the overflow that x + width could cause for a huge x. In a picture 3
    // wide, a part 2 wide may start at 3 - 2 = 1 at the latest. A part wider than the picture
    // makes the limit negative, which any x accepted above exceeds.
    if (x > width_ - width || y > height_ - height) return std::nullopt;
    // The part keeps the alpha kind of its source, as its bytes are copied unconverted.
    auto result = create(width, height, alpha_);
    if (!result) return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    for (std::int64_t line = 0; line < height; ++line) {
        const auto source = row(y + line).subspan(static_cast<std::size_t>(x) * 4, rowBytes);
        std::memcpy(result->row(line).data(), source.data(), rowBytes);
    }
    return result;
}

RgbaImage RgbaImage::premultiplied() && {
    // A second pass would darken translucent pixels again.
    if (alpha_ == Alpha::premultiplied) return std::move(*this);
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4) {
        const unsigned alpha = pixels_[i + 3];
        // At alpha 255 the formula returns the component unchanged, so skipping the pixel only
        // saves work.
        if (alpha == 255) continue;
        for (std::size_t c = 0; c < 3; ++c)
            pixels_[i + c] = static_cast<std::uint8_t>((pixels_[i + c] * alpha + 127) / 255);
    }
    alpha_ = Alpha::premultiplied;
    return std::move(*this);
}

// The temporary copy is an rvalue, so this call picks the in-place overload above and the source
// stays as it was.
RgbaImage RgbaImage::premultiplied() const& { return RgbaImage(*this).premultiplied(); }

RgbaImage RgbaImage::straightened() && {
    if (alpha_ == Alpha::straight) return std::move(*this);
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4) {
        const unsigned alpha = pixels_[i + 3];
        if (alpha == 255) continue;
        // Colour under alpha 0 comes back as black, and low alphas lose precision, so a round trip
        // needn't restore the original bytes.
        for (std::size_t c = 0; c < 3; ++c) pixels_[i + c] = unpremultiply(pixels_[i + c], alpha);
    }
    alpha_ = Alpha::straight;
    return std::move(*this);
}

}  // namespace vorlith::platform
