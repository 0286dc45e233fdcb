/*
 * Walks a PNG's chunks from the signature to the first IDAT or IEND and collects the picture's
 * size and the frame count an acTL chunk declares. Pixels are not decoded, and CRCs are stepped
 * over without being compared. A chunk that breaks the expected layout throws ImageError.
 */
#include "platform/image/ApngChunkReader.h"

#include "platform/image/ImageError.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vorlith::platform {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Widened before shifting, since a plain byte becomes an int and 0x80 or more shifted by 24
    // would not fit it. The caller makes sure four bytes are there.
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

}  // namespace

bool ApngChunkReader::hasSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

PngChunkSummary ApngChunkReader::read(std::span<const std::uint8_t> bytes) {
    if (!hasSignature(bytes)) throw ImageError("Not a PNG file: the signature is missing");
    PngChunkSummary summary;
    std::size_t offset = signature.size();
    bool first = true;
    // Each chunk: length (4), type (4), data (length), CRC (4). acTL must come before the
    // first IDAT, so the walk ends there.
    while (true) {
        // The subtraction cannot wrap: offset starts at 8, which the signature check covers, and
        // moves on only after the whole chunk is known to fit.
        if (bytes.size() - offset < 8) throw ImageError("PNG chunk header cut short at byte " + std::to_string(offset));
        const std::uint32_t length = bigEndian32(bytes, offset);
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + offset + 4), 4);
        const std::size_t data = offset + 8;
        if (length > 0x7FFFFFFFu) throw ImageError("PNG chunk length out of range at byte " + std::to_string(offset));
        if (first) {
            if (type != "IHDR" || length != 13 || bytes.size() - data < 13) {
                throw ImageError("PNG file does not begin with a valid IHDR chunk");
            }
            summary.width = bigEndian32(bytes, data);
            summary.height = bigEndian32(bytes, data + 4);
            if (summary.width == 0 || summary.height == 0 || summary.width > 0x7FFFFFFFu ||
                summary.height > 0x7FFFFFFFu) {
                throw ImageError("PNG size out of range");
            }
            first = false;
        } else if (type == "IDAT" || type == "IEND") {
            return summary;
        } else if (type == "acTL" && length >= 8 && bytes.size() - data >= 8 && !summary.animationFrames) {
            summary.animationFrames = bigEndian32(bytes, data);
        }
        if (bytes.size() - data < std::size_t{length} + 4) {
            throw ImageError("PNG chunk runs past the end of the file at byte " + std::to_string(offset));
        }
        // Steps over data and CRC: IHDR at 8 has its 13 bytes of data at 16, so the next chunk
        // starts at 33.
        offset = data + length + 4;
    }
}

}  // namespace vorlith::platform
