#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vorlith::platform {

// The kinds of image whose headers can be read, told apart by content, not by name.
enum class ImageContainer { png, gif, webp, jpeg };

struct ImageHeader {
    ImageContainer container = ImageContainer::png;
    std::int64_t width = 0;  // the canvas (logical screen for GIF)
    std::int64_t height = 0;
    std::int64_t frameCount = 1;
    friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// Reads what an image file says about itself (kind, canvas, number of frames) without
// decoding pixels, and refuses there a canvas that `RgbaImage::storageSize` refuses, so a
// tiny file that claims a huge picture is turned away before anyone allocates for it.
class ImageHeaderReader {
public:
    // Files are read whole (a GIF's frames are counted by walking its blocks); larger ones
    // are refused.
    static constexpr std::uintmax_t maximumFileSize = 512 * 1024 * 1024;

    static std::optional<ImageContainer> sniff(std::span<const std::uint8_t> bytes);

    // Throws `ImageError` for an unknown kind, a broken header or a canvas that is too big.
    static ImageHeader read(std::span<const std::uint8_t> bytes);
    // As `read`; throws `FileError` when the file cannot be read.
    static ImageHeader readFile(const std::filesystem::path& path);
};

}  // namespace vorlith::platform
