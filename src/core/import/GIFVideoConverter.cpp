#include "core/import/GIFVideoConverter.h"

#include "platform/base/Error.h"
#include "platform/image/ImageHeaderReader.h"

#include <limits>

namespace vorlith {

bool GIFVideoConverter::shouldConvert(const std::filesystem::path& url) {
    try {
        // The header reader counts frames by walking the file's blocks, never decoding.
        const auto header = platform::ImageHeaderReader::readFile(url);
        return shouldConvert(header.width, header.height, header.frameCount);
    } catch (const Error&) {
        return false;
    }
}

bool GIFVideoConverter::shouldConvert(std::int64_t width, std::int64_t height, std::int64_t frameCount) {
    if (width <= 0 || height <= 0 || frameCount < 2) return false;
    std::int64_t bytes = 4;
    for (std::int64_t factor : {width, height, frameCount}) {
        if (bytes > std::numeric_limits<std::int64_t>::max() / factor) return true;
        bytes *= factor;
    }
    return bytes >= conversionThreshold;
}

}  // namespace vorlith
