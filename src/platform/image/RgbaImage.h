#pragma once

#include "platform/image/PixelMemory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vorlith::platform {

// An 8-bit RGBA bitmap in sRGB, top row first: the one pixel storage of the system. Decoders
// hand it out; the still renderer draws on it and the image paths scale and turn it through
// views and wrappers that borrow or own one, so pixels move between them instead of being
// copied. Every producer goes through `storageSize`, so no picture larger than
// `maximumPixels` is ever allocated, whatever a file claims.
class RgbaImage {
public:
    enum class Alpha { straight, premultiplied };

    // 2^28 pixels (1 GiB of RGBA): more than any side limit of the formats we read allows.
    static constexpr std::int64_t maximumPixels = std::int64_t{1} << 28;

    // The byte count of a width × height picture, or nothing when a side is not positive or
    // the pixel count is above `maximumPixels`. Computed without overflow for any inputs.
    static std::optional<std::size_t> storageSize(std::int64_t width, std::int64_t height);

    // A zero-filled picture, or nothing when `storageSize` refuses the size.
    static std::optional<RgbaImage> create(std::int64_t width, std::int64_t height, Alpha alpha = Alpha::straight);
    // As `create`, with pixels of unspecified value: for a decoder that writes every pixel
    // before the picture is handed out, which then costs no pass of zeros.
    static std::optional<RgbaImage> createForOverwrite(std::int64_t width, std::int64_t height,
                                                       Alpha alpha = Alpha::straight);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width_) * 4; }
    Alpha alpha() const { return alpha_; }

    std::span<std::uint8_t> pixels() { return pixels_; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }
    std::span<std::uint8_t> row(std::int64_t y);
    std::span<const std::uint8_t> row(std::int64_t y) const;

    // The given part of the picture as a new picture; nothing unless the part is non-empty
    // and lies inside the picture.
    std::optional<RgbaImage> cropped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const;

    // The picture with premultiplied alpha: converted in place when it is given up, else a
    // converted copy. A straight component c at alpha a becomes (c·a + 127) / 255.
    RgbaImage premultiplied() &&;
    RgbaImage premultiplied() const&;
    // The picture with straight alpha, converted in place; see `unpremultiply`.
    RgbaImage straightened() &&;

    // One premultiplied component back to straight: (c·255 + a/2) / a, at most 255, and 0
    // where the pixel is transparent. Opaque pixels keep their bytes.
    static std::uint8_t unpremultiply(unsigned component, unsigned alpha) {
        if (alpha == 0) return 0;
        const unsigned straight = (component * 255u + alpha / 2) / alpha;
        return static_cast<std::uint8_t>(straight < 255u ? straight : 255u);
    }

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;

private:
    RgbaImage(std::int64_t width, std::int64_t height, Alpha alpha, PixelBytes pixels);

    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    Alpha alpha_ = Alpha::straight;
    // From `PixelMemory`: pages taken once and reused, huge ones where the system can.
    PixelBytes pixels_;
};

}  // namespace vorlith::platform
