#pragma once

#include "core/models/DisplayConfig.h"
#include "platform/image/ImagePlacement.h"
#include "platform/image/RgbaImage.h"

#include <filesystem>
#include <optional>

namespace vorlith {

// Turns a captured frame into the still a display shows as its desktop picture: opaque,
// of the display's exact pixel size, placed by its scale mode on black, and written as a
// JPEG that never shows half-written under its name. Free of state; any thread.
namespace StillCompositor {

inline constexpr int jpegQuality = 90;

// Where an image of `imageWidth` × `imageHeight` lands in the canvas, origin lower left.
platform::ImageRect placement(double imageWidth, double imageHeight, double canvasWidth, double canvasHeight,
                              ScaleMode mode);

// The still, every pixel opaque (alpha 255, translucent frame pixels as if over black);
// nothing for a pixel size that is not finite and at least 1 after truncation, an empty
// frame or a size the bitmap types refuse.
std::optional<platform::RgbaImage> composite(const platform::RgbaImage& frame, double pixelWidth, double pixelHeight,
                                             ScaleMode mode);

// Writes through "<stem>.<8 upper-case hex>.jpg.tmp" beside the target and a rename;
// false (temporary file removed, target untouched) when encoding or moving fails. The
// target's folder must exist.
bool writeJPEG(const platform::RgbaImage& still, const std::filesystem::path& target);

// `composite`, the target's folder made when missing, and `writeJPEG`: false when any
// step fails. What the background writers of stills run.
bool writeStill(const platform::RgbaImage& frame, double pixelWidth, double pixelHeight, ScaleMode mode,
                const std::filesystem::path& target);

}  // namespace StillCompositor

}  // namespace vorlith
