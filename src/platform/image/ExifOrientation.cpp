/*
 * Finds the orientation value of a JPEG held in memory. readJpeg walks the marker segments up to
 * the Exif one and hands the bytes after its six-byte prefix to readTiff, which searches the first
 * image directory. Offsets in the TIFF part count from its own first byte, not from the file's. A
 * read past the end gives an empty optional, which ends the search without a value.
 */
#include "platform/image/ExifOrientation.h"

#include <cstring>

namespace vorlith::platform {
namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    bool littleEndian = false;

    std::optional<std::uint32_t> u16(std::size_t at) const {
        // The size is subtracted only once `at` is known to lie within the span, so the difference
        // can't wrap.
        if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
        return littleEndian ? std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8
                            : std::uint32_t(bytes[at]) << 8 | std::uint32_t(bytes[at + 1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        // In little-endian order the high half comes second: 08 00 00 00 gives low 8 from `at` and
        // high 0 from `at + 2`.
        auto high = u16(at + (littleEndian ? 2 : 0));
        auto low = u16(at + (littleEndian ? 0 : 2));
        if (!high || !low || at > bytes.size()) return std::nullopt;
        return *high << 16 | *low;
    }
};

constexpr std::uint32_t orientationTag = 0x0112;
constexpr std::uint32_t typeShort = 3;

}  // namespace

std::optional<std::uint32_t> ExifOrientation::readTiff(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    Reader reader{tiff};
    if (tiff[0] == 'I' && tiff[1] == 'I')
        reader.littleEndian = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return std::nullopt;
    if (reader.u16(2) != 42u) return std::nullopt;
    auto ifd = reader.u32(4);
    if (!ifd) return std::nullopt;
    auto count = reader.u16(*ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A directory is a two-byte count followed by 12-byte entries. With the directory at 8,
        // entry 0 starts at byte 10 and its value at byte 18.
        const std::size_t entry = std::size_t{*ifd} + 2 + std::size_t{i} * 12;
        auto tag = reader.u16(entry);
        if (!tag) return std::nullopt;
        if (*tag != orientationTag) continue;
        // An empty read compares unequal to any number, so an entry cut off here is refused too.
        if (reader.u16(entry + 2) != typeShort) return std::nullopt;
        return reader.u16(entry + 8);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ExifOrientation::readJpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    // Only the segments before the first scan can hold the tag.
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        // The length counts its own two bytes but not the marker's, so 2 is the smallest legal
        // value and the next marker is at `at + 2 + length`.
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length < 2 || length > bytes.size() - at - 2) return std::nullopt;
        auto payload = bytes.subspan(at + 4, length - 2);
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
            return readTiff(payload.subspan(6));
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace vorlith::platform
