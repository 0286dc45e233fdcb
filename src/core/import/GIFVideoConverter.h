#pragma once

#include <cstdint>
#include <filesystem>

namespace vorlith {

// Turns animated images (GIF, animated WebP, animated PNG) into videos, and decides which
// are worth it. Stateless; any thread.
class GIFVideoConverter {
public:
    // An animation whose frames, decoded at 4 bytes per pixel, take at least this much is
    // converted: 150 MiB.
    static constexpr std::int64_t conversionThreshold = 157'286'400;

    // Whether the file holds at least 2 frames and width × height × 4 × frames reaches
    // `conversionThreshold`. Reads the header and counts frames without decoding any; a
    // file that cannot be read as an image is not converted. Blocking.
    static bool shouldConvert(const std::filesystem::path& url);
    // The same decision on a canvas size and frame count; products beyond 64 bits count as
    // reaching the threshold.
    static bool shouldConvert(std::int64_t width, std::int64_t height, std::int64_t frameCount);
};

}  // namespace vorlith
