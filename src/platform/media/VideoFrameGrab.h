#pragma once

#include "platform/image/RgbaImage.h"

#include <filesystem>
#include <optional>

namespace vorlith::platform {

// The picture of a video at a tenth of its duration but never later than one second (its
// first frame when the duration is unknown), turned as the file's orientation asks.
// Blocking; nothing when the file does not decode within the time-out. Any thread.
std::optional<RgbaImage> grabVideoFrame(const std::filesystem::path& file);

}  // namespace vorlith::platform
