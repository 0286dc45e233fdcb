// Feeds arbitrary bytes to the PNG and JPEG decoders. Bad input may only raise ImageError,
// never end the process; the side limit keeps each run's memory small.

#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)vorlith::platform::ImageDecoder::readSize(bytes);
    try {
        const auto image = vorlith::platform::ImageDecoder::decode(bytes, 2048);
        if (image.pixels().size() != static_cast<std::size_t>(image.width() * image.height() * 4)) std::abort();
    } catch (const vorlith::platform::ImageError&) {
    }
    return 0;
}
