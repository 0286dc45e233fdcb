#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vorlith::platform {

// What a PNG's chunks before the image data say: the size from IHDR and, for an animated
// PNG, the frame count from acTL. Debian's libpng has no APNG support, so the chunks are
// walked here; nothing is decompressed.
struct PngChunkSummary {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint32_t> animationFrames;  // acTL's num_frames
    friend bool operator==(const PngChunkSummary&, const PngChunkSummary&) = default;
};

class ApngChunkReader {
public:
    static bool hasSignature(std::span<const std::uint8_t> bytes);
    // Throws `ImageError` for a missing signature, a first chunk other than a 13-byte IHDR,
    // a zero side, or a chunk that runs past the end before the image data starts.
    static PngChunkSummary read(std::span<const std::uint8_t> bytes);
};

}  // namespace vorlith::platform
