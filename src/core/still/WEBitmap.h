#pragma once

#include "core/still/WEBlendMode.h"
#include "core/still/WEShadeEffect.h"
#include "platform/image/RgbaImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlith {

// A bitmap of the still renderer: 8-bit RGBA, premultiplied alpha, sRGB, stored top row
// first. Drawing coordinates put the origin at the bottom-left corner with y pointing
// up, so drawing position (x, y) lies in stored row height − 1 − y. A new bitmap is fully
// transparent.
class WEBitmap {
public:
    // Throws `WEFormatError` "can't make a W×H bitmap" for a size that `allowsSize` refuses.
    WEBitmap(std::int64_t width, std::int64_t height);

    // A bitmap of the picture's size with the picture copied in (premultiplied). Throws
    // as the constructor does.
    static WEBitmap drawing(const platform::RgbaImage& image);

    // Whether `RgbaImage::storageSize` takes the size.
    static bool allowsSize(std::int64_t width, std::int64_t height);

    std::int64_t width() const { return image_.width(); }
    std::int64_t height() const { return image_.height(); }
    std::size_t bytesPerRow() const { return image_.bytesPerRow(); }
    std::uint8_t* data() { return image_.pixels().data(); }
    const std::uint8_t* data() const { return image_.pixels().data(); }
    std::uint8_t* pixel(std::int64_t x, std::int64_t storedRow) {
        return data() + static_cast<std::size_t>(storedRow) * bytesPerRow() + static_cast<std::size_t>(x) * 4;
    }
    const std::uint8_t* pixel(std::int64_t x, std::int64_t storedRow) const {
        return data() + static_cast<std::size_t>(storedRow) * bytesPerRow() + static_cast<std::size_t>(x) * 4;
    }

    // A copy of the current pixels, marked premultiplied.
    platform::RgbaImage makeImage() const { return image_; }

    // The picture with the layer colour, the effects and the layer alpha applied, or
    // nothing when the colour is white, the alpha at least 1 and there are no effects.
    // Throws the constructor's error.
    static std::optional<WEBitmap> shaded(const platform::RgbaImage& image, const WEColor& color,
                                          const std::vector<WEShadeEffect>& effects, float alpha);

private:
    explicit WEBitmap(platform::RgbaImage image) : image_(std::move(image)) {}

    platform::RgbaImage image_;
};

}  // namespace vorlith
