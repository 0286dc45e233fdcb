#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/values/Geometry.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vorlith::platform {

enum class EncodedImageFormat { png, jpeg };

// A picture's size in whole pixels, as its header states it.
using ImageSize = BasicSize<PlaneSpace, std::int64_t>;

// Decodes PNG and JPEG files held in memory into straight-alpha RGBA. Reading follows the
// sniff, size, decode order so a caller can weigh a picture by its header before paying
// for its pixels.
class ImageDecoder {
public:
    // The largest side accepted unless the caller asks for less.
    static constexpr std::int64_t defaultMaximumSide = 16384;

    // The format, from the first bytes only.
    static std::optional<EncodedImageFormat> sniff(std::span<const std::uint8_t> bytes);

    // The pixel size from the header alone; nothing when the bytes are no readable PNG or
    // JPEG header.
    static std::optional<ImageSize> readSize(std::span<const std::uint8_t> bytes);

    // The whole picture. Throws `ImageError` for broken data, for a side above
    // `maximumSide` and for a picture `RgbaImage::storageSize` refuses; the size is checked
    // from the header before any pixel memory is taken.
    static RgbaImage decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide = defaultMaximumSide);
};

}  // namespace vorlith::platform
