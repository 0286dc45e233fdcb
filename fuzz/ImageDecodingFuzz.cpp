// Decoding a still as a display asks for it: the first bytes choose the request (centre or
// covering, and its size), the rest is the file. That reaches the reduced JPEG decode, the
// centre crop and the EXIF orientation. Bad input may only raise ImageError.

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/ImageError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    using vorlith::platform::ImageDecoding;
    ImageDecoding::Size request;
    request.kind = (data[0] & 1) != 0 ? ImageDecoding::Size::Case::center : ImageDecoding::Size::Case::covering;
    // Requests of 0 to 255 pixels a side: small, so each run stays cheap, and including
    // the empty one.
    request.width = data[1];
    request.height = data[2];
    const std::span<const std::uint8_t> bytes(data + 3, size - 3);
    // Pictures the header says are large are left to the decoder tests: their memory would
    // only slow each run. (Each side is bounded first, so the area cannot overflow.)
    constexpr std::int64_t largest = 4096 * 4096;
    if (const auto stored = vorlith::platform::ImageDecoder::readSize(bytes);
        stored && (stored->width > largest || stored->height > largest || stored->width * stored->height > largest))
        return 0;
    try {
        const auto decoded = ImageDecoding::image(bytes, request);
        const auto& image = decoded.image;
        if (image.pixels().size() != static_cast<std::size_t>(image.width() * image.height() * 4)) std::abort();
        if (decoded.orientation == 0) std::abort();
        if (request.kind == ImageDecoding::Size::Case::center && request.width > 0 && request.height > 0) {
            const bool turned = decoded.orientation >= 5;
            const std::int64_t across = turned ? request.height : request.width;
            const std::int64_t down = turned ? request.width : request.height;
            if (image.width() > across || image.height() > down) std::abort();
        }
    } catch (const vorlith::platform::ImageError&) {
    }
    return 0;
}
