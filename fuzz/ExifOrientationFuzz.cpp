/*
 * Hands the same arbitrary bytes to the JPEG and the TIFF orientation readers, whichever format
 * they resemble, ignoring both answers.
 */
#include "platform/image/ExifOrientation.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)vorlith::platform::ExifOrientation::readJpeg(bytes);
    (void)vorlith::platform::ExifOrientation::readTiff(bytes);
    return 0;
}
