#include "platform/image/ApngChunkReader.h"
#include "platform/image/ImageError.h"
#include "platform/image/ImageHeaderReader.h"
#include "platform/image/RgbaImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Image headers come from any file the user drops: each must end in a header or an
// `ImageError`, never a crash, a hang or a large allocation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto header = vorlith::platform::ImageHeaderReader::read(bytes);
        if (!vorlith::platform::RgbaImage::storageSize(header.width, header.height)) __builtin_trap();
    } catch (const vorlith::platform::ImageError&) {
    }
    try {
        (void)vorlith::platform::ApngChunkReader::read(bytes);
    } catch (const vorlith::platform::ImageError&) {
    }
    return 0;
}
