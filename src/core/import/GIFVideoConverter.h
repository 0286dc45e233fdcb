#pragma once

#include "platform/base/Error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vorlith {

// Why an animation could not become a video; the text a failed job shows.
class ConversionError : public Error {
public:
    explicit ConversionError(const std::string& message) : Error(message) {}
    std::string message() const { return what(); }
};

// Turns animated images (GIF, animated WebP, animated PNG) into videos, and decides which
// are worth it. Stateless; any thread.
class GIFVideoConverter {
public:
    // An animation whose frames, decoded at 4 bytes per pixel, take at least this much is
    // converted: 150 MiB.
    static constexpr std::int64_t conversionThreshold = 157'286'400;
    // Units per second of every presentation time and of the file's time scales.
    static constexpr int timeScale = 6000;
    // The largest animation file that is read (decoders hold the whole file).
    static constexpr std::uintmax_t maximumFileBytes = std::uintmax_t{2} << 30;

    using Progress = std::function<void(double fraction)>;

    // Whether the file holds at least 2 frames and width × height × 4 × frames reaches
    // `conversionThreshold`. Reads the header and counts frames without decoding any; a
    // file that cannot be read as an image is not converted. Blocking.
    static bool shouldConvert(const std::filesystem::path& url);
    // The same decision on a canvas size and frame count; products beyond 64 bits count as
    // reaching the threshold.
    static bool shouldConvert(std::int64_t width, std::int64_t height, std::int64_t frameCount);

    // Writes `source`'s frames, composited and laid over black, as an HEVC MP4 at `output`,
    // each frame lasting its own delay; the size is the canvas rounded down to even sides.
    // `progress` is called on this thread with the fraction done, at most once per whole
    // percent, ending with 1. Checks `cancelled` before the first frame, after every frame
    // but the last and once the file is complete. Blocking. Throws `ConversionError`,
    // `platform::MovieWriteError` when the file cannot be created, or
    // `platform::CancellationError`; nothing is left at `output` after any of them.
    static void convert(const std::filesystem::path& source, const std::filesystem::path& output,
                        const Progress& progress, const std::atomic<bool>* cancelled = nullptr);

    // A delay in seconds as units of `timeScale`, halves away from zero.
    static std::int64_t presentationUnits(double seconds);
};

}  // namespace vorlith
