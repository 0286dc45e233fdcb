#pragma once

#include "platform/image/RgbaImage.h"

#include <filesystem>

namespace vorlith::platform {

// Writes a picture as an 8-bit RGBA PNG file (straight alpha, sRGB), replacing what is at
// the path. Throws `ImageError` when the file cannot be written.
void writePng(const RgbaImage& image, const std::filesystem::path& file);

}  // namespace vorlith::platform
