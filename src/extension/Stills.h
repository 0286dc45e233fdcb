#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace vorlith {

// The published stills, turned into what the surfaces and the settings tile need. No
// state; any thread.
namespace Stills {

// The tile thumbnail's longest side, and the placeholder drawn without a still.
inline constexpr std::int64_t thumbnailSide = 640;
inline constexpr std::int64_t placeholderWidth = 640;
inline constexpr std::int64_t placeholderHeight = 360;
inline constexpr int thumbnailQuality = 85;

// The still at `path`, premultiplied, its longer side at most `maxPixels` (whole when
// `maxPixels` is 0 or less, or the still fits). A still that is scaled down is also turned
// upright as its EXIF orientation says; one decoded whole is not. Nothing for a missing or
// unreadable file.
std::shared_ptr<const platform::RgbaImage> decode(const std::filesystem::path& path, std::int64_t maxPixels);

// Writes the tile's JPEG to `destination`, replacing it atomically: the still scaled to fit
// `thumbnailSide`, or a dark grey placeholder without one. False when the still cannot be
// read or the file cannot be written.
bool writeThumbnail(const std::optional<std::filesystem::path>& still, const std::filesystem::path& destination);

}  // namespace Stills

}  // namespace vorlith
