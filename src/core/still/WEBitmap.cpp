#include "core/still/WEBitmap.h"

#include "core/we/WEFormatError.h"

namespace vorlith {

namespace {

platform::RgbaImage makeStorage(std::int64_t width, std::int64_t height) {
    auto image = platform::RgbaImage::create(width, height, platform::RgbaImage::Alpha::premultiplied);
    if (!image) {
        throw WEFormatError("can't make a " + WEFormatText::integer(width) + "\u00d7" +
                            WEFormatText::integer(height) + " bitmap");
    }
    return std::move(*image);
}

}  // namespace

WEBitmap::WEBitmap(std::int64_t width, std::int64_t height) : image_(makeStorage(width, height)) {}

bool WEBitmap::allowsSize(std::int64_t width, std::int64_t height) {
    return platform::RgbaImage::storageSize(width, height).has_value();
}

WEBitmap WEBitmap::drawing(const platform::RgbaImage& image) {
    WEBitmap bitmap(image.width(), image.height());
    const auto source = image.pixels();
    auto* target = bitmap.data();
    if (image.alpha() == platform::RgbaImage::Alpha::premultiplied) {
        std::copy(source.begin(), source.end(), target);
        return bitmap;
    }
    for (std::size_t i = 0; i < source.size(); i += 4) {
        const unsigned alpha = source[i + 3];
        for (std::size_t k = 0; k < 3; ++k) target[i + k] = static_cast<std::uint8_t>((source[i + k] * alpha + 127) / 255);
        target[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return bitmap;
}

}  // namespace vorlith
