/*
 * Makes an opaque picture of a display's size from a frame and stores it as a JPEG. `writeStill`
 * joins the two halves: `composite` checks the size, places the frame on a canvas and sets the
 * alpha, then `writeJPEG` encodes the result, writes and syncs a temporary file and renames it
 * over the target. A step that fails reports it as an empty optional or false, and the later ones
 * don't run.
 */
#include "app/systemwallpaper/StillCompositor.h"

#include "platform/base/Error.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/RGBABitmap.h"
#include "platform/values/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace vorlith::StillCompositor {

namespace {

platform::ImageFit fitFor(ScaleMode mode) {
    switch (mode) {
        case ScaleMode::fill: return platform::ImageFit::fill;
        case ScaleMode::fit: return platform::ImageFit::fit;
        case ScaleMode::stretch: return platform::ImageFit::stretch;
        case ScaleMode::center: return platform::ImageFit::center;
    }
    return platform::ImageFit::fill;
}

// A write may take only part of the bytes, so the span shrinks by what was taken until none are
// left. A call interrupted by a signal is repeated with the same span.
bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

platform::ImageRect placement(double imageWidth, double imageHeight, double canvasWidth, double canvasHeight,
                              ScaleMode mode) {
    return platform::placement(imageWidth, imageHeight, canvasWidth, canvasHeight, fitFor(mode));
}

std::optional<platform::RgbaImage> composite(const platform::RgbaImage& frame, double pixelWidth, double pixelHeight,
                                             ScaleMode mode) {
    // NaN has to go here: its comparison with 1e9 is false, so it would pass the next test and
    // reach a cast that is undefined for it.
    if (!std::isfinite(pixelWidth) || !std::isfinite(pixelHeight)) return std::nullopt;
    if (pixelWidth >= 1e9 || pixelHeight >= 1e9) return std::nullopt;
    // The cast drops the fraction: 1919.9 gives 1919, and 0.5 gives 0, which is refused below.
    const auto width = static_cast<std::int64_t>(pixelWidth);
    const auto height = static_cast<std::int64_t>(pixelHeight);
    if (width <= 0 || height <= 0 || frame.width() == 0 || frame.height() == 0) return std::nullopt;
    auto decoded = platform::RGBABitmap::from(frame);
    if (!decoded) return std::nullopt;
    auto canvas = platform::placedOnCanvas(*decoded, width, height, fitFor(mode));
    if (!canvas) return std::nullopt;
    platform::RgbaImage still = std::move(*canvas).take();
    // Premultiplied pixels with alpha dropped are the picture laid over black.
    auto pixels = still.pixels();
    // The alpha is the fourth byte of each pixel. Half-transparent red, stored as (128, 0, 0,
    // 128), becomes (128, 0, 0, 255), the dark red it would show over black.
    for (std::size_t index = 3; index < pixels.size(); index += 4) pixels[index] = 255;
    return still;
}

bool writeJPEG(const platform::RgbaImage& still, const std::filesystem::path& target) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::JpegEncoder::encode(still, jpegQuality);
    } catch (const Error&) {
        return false;
    }
    const std::string stem = target.stem().string();
    // Being in the target's own folder keeps the rename within one filesystem, where it replaces
    // the target in one step.
    const std::string temporaryName = stem + "." + Uuid::random().toString().substr(0, 8) + ".jpg.tmp";
    const auto temporary = target.parent_path() / temporaryName;
    // O_EXCL refuses a name that exists, so two writers can't share a temporary file. On failure
    // here there is nothing to remove.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    // Synced before the rename, so that after a crash the target's name doesn't stand for data
    // that never reached the disk.
    bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    // The close comes first in the expression so that it also happens after a failed write; the
    // other way round it would be skipped.
    written = ::close(descriptor) == 0 && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

bool writeStill(const platform::RgbaImage& frame, double pixelWidth, double pixelHeight, ScaleMode mode,
                const std::filesystem::path& target) {
    // Composed before the folder is made, so a refused size leaves no new folder behind.
    auto still = composite(frame, pixelWidth, pixelHeight, mode);
    if (!still) return false;
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return false;
    return writeJPEG(*still, target);
}

}  // namespace vorlith::StillCompositor
