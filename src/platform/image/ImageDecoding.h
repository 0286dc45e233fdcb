#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace vorlith::platform {

// Decodes a still picture at the size a display needs, never much larger: JPEGs are
// reduced while decoding by the largest of 8, 4 and 2 that still covers the request; in
// the center mode the picture is decoded whole and cropped to the request. The EXIF
// orientation is reported, not applied: the layer turns the picture.
class ImageDecoding {
public:
    // What a decode must deliver, in device pixels.
    struct Size {
        enum class Case { center, covering };
        Case kind = Case::covering;
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    struct Decoded {
        RgbaImage image;
        // As stored in the file; 1 when absent.
        std::uint32_t orientation = 1;
    };

    // Files larger than this are not read.
    static constexpr std::uintmax_t maximumFileSize = 512 * 1024 * 1024;
    // The largest side decoded, as everywhere else pictures are read.
    static constexpr std::int64_t maximumSide = 16384;

    // Throws `FileError` when the file cannot be read and `ImageError` for a file that is no
    // picture we decode, is broken or is over the size limits.
    static Decoded image(const std::filesystem::path& path, Size size);
    static Decoded image(std::span<const std::uint8_t> bytes, Size size);

    // The reduction for a stored picture of `storedWidth` × `storedHeight` shown at the
    // covering request `width` × `height`: 8, 4 or 2 when both stored sides divided by it
    // (rounding down) still cover the request, else 1. An orientation of 5 or more means the
    // file stores the picture turned by 90°, so the request's sides are swapped.
    static int reductionFactor(std::int64_t storedWidth, std::int64_t storedHeight, std::uint32_t orientation,
                               std::int64_t width, std::int64_t height);

    // The centre of `image`, at most `width` × `height`: of an odd difference the extra
    // column goes on the right and the extra row at the bottom. The picture itself when
    // nothing is to be cut.
    static RgbaImage centerCropped(RgbaImage image, std::int64_t width, std::int64_t height);
};

}  // namespace vorlith::platform
