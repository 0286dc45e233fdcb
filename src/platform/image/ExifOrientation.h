#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vorlith::platform {

// The EXIF orientation tag (0x0112) of a JPEG's APP1 "Exif" segment, as stored (normally
// 1…8; other values are passed on unchanged). Nothing when the file has no such segment or
// the segment is malformed: a broken EXIF block never stops a picture from showing.
class ExifOrientation {
public:
    static std::optional<std::uint32_t> readJpeg(std::span<const std::uint8_t> bytes);
    // The TIFF structure that follows "Exif\0\0" in the segment.
    static std::optional<std::uint32_t> readTiff(std::span<const std::uint8_t> tiff);
};

}  // namespace vorlith::platform
