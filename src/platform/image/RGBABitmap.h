#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorlith::platform {

// A premultiplied `RgbaImage` tagged with the colour space its pixels are in: what the
// image paths crop, scale, paste and turn. It owns its pixels; `from` a picture given up
// and `take()` move them in and out without a copy. No operation changes its source.
class RGBABitmap {
public:
    // The ICC profile of an RGB colour space; nothing stands for sRGB. Shared by copies.
    using ColorSpace = std::shared_ptr<const std::vector<std::uint8_t>>;

    // `image` premultiplied (sRGB, as every RgbaImage is): a copy, or the picture itself
    // when it is given up; nothing when the picture is empty.
    static std::optional<RGBABitmap> from(const RgbaImage& image);
    static std::optional<RGBABitmap> from(RgbaImage&& image);
    // `width` × `height` of transparent black in the colour space of `like`; nothing for a
    // side below 1 or a size RgbaImage refuses.
    static std::optional<RGBABitmap> empty(std::int64_t width, std::int64_t height, const RGBABitmap& like);

    std::int64_t width() const { return image_.width(); }
    std::int64_t height() const { return image_.height(); }
    const ColorSpace& space() const { return space_; }
    const RgbaImage& image() const { return image_; }
    // The pixels, handed over: the bitmap is empty afterwards.
    RgbaImage take() && { return std::move(image_); }

    // Copies `source` with its top-left corner at column `x`, row `y` of this bitmap,
    // clipped; pixels are replaced, not blended.
    void paste(const RGBABitmap& source, std::int64_t x, std::int64_t y);
    // This content resampled to exactly `width` × `height`; nothing for a side below 1.
    std::optional<RGBABitmap> scaled(std::int64_t width, std::int64_t height) const;
    // This content turned and mirrored so that a picture stored with EXIF `orientation`
    // stands upright: rotation first, then reflection. Values outside 2…8 count as 1; the
    // result is always new memory.
    std::optional<RGBABitmap> oriented(int orientation) const;

private:
    RGBABitmap(RgbaImage image, ColorSpace space) : image_(std::move(image)), space_(std::move(space)) {}

    RgbaImage image_;
    ColorSpace space_;
};

}  // namespace vorlith::platform
