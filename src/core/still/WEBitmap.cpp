/*
 * Allocates the renderer's premultiplied bitmaps, turning an empty result from `RgbaImage::create`
 * into a `WEFormatError` that names the size, while `allowsSize` asks only whether a storage size
 * exists.
 */
#include "core/still/WEBitmap.h"

#include "core/we/WEFormatError.h"

namespace vorlith {

platform::RgbaImage WEBitmap::make(std::int64_t width, std::int64_t height) {
    auto image = platform::RgbaImage::create(width, height, platform::RgbaImage::Alpha::premultiplied);
    if (!image) {
        throw WEFormatError("can't make a " + WEFormatText::integer(width) + "\u00d7" + WEFormatText::integer(height) +
                            " bitmap");
    }
    return std::move(*image);
}

bool WEBitmap::allowsSize(std::int64_t width, std::int64_t height) {
    return platform::RgbaImage::storageSize(width, height).has_value();
}

}  // namespace vorlith
