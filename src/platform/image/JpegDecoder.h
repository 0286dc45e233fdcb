#pragma once

#include "platform/image/ImageDecoder.h"

namespace vorlith::platform {

// JPEG through libjpeg-turbo. The library's default error handler ends the process, so an
// error manager of our own longjmps back to a frame that holds no C++ object with a
// destructor, and warnings (a truncated or damaged stream) count as errors too.
class JpegDecoder {
public:
    static bool sniff(std::span<const std::uint8_t> bytes);
    static std::optional<ImageSize> readSize(std::span<const std::uint8_t> bytes);
    static RgbaImage decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide);
    // As `decode`, reduced while decoding by `factor` (1, 2, 4 or 8): each side is divided
    // and rounded up, and only the reduced picture is allocated. `maximumSide` applies to
    // the stored size.
    static RgbaImage decodeReduced(std::span<const std::uint8_t> bytes, std::int64_t maximumSide, int factor);
};

}  // namespace vorlith::platform
