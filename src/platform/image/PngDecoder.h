#pragma once

#include "platform/image/ImageDecoder.h"

namespace vorlith::platform {

// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs inside
// a small frame that holds no C++ object with a destructor; the size is limited through
// png_set_user_limits before the header is read.
class PngDecoder {
public:
    static bool sniff(std::span<const std::uint8_t> bytes);
    static std::optional<ImageSize> readSize(std::span<const std::uint8_t> bytes);
    static RgbaImage decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide);
};

}  // namespace vorlith::platform
