#pragma once

#include "core/import/VideoVariant.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlith {

// Measures videos and makes their lighter copies with libav: decoded, scaled, thinned to a
// lower frame rate, encoded in HEVC (H.264 when HEVC cannot be used) into a QuickTime movie,
// with every audio track copied as it is. No state between calls, no logging; any thread.
struct VideoVariantEncoder {
    struct Source {
        long long width = 0;
        long long height = 0;
        double framesPerSecond = 0;
        double bitRate = 0;
        // False when no lighter copy is to be sought for this video.
        bool canCopy = false;
        double duration = 0;
        double audioBitRate = 0;

        friend bool operator==(const Source&, const Source&) = default;
    };

    // Frame-rate thinning: of each 1/framesPerSecond interval of presentation time, only the
    // first frame later than the last kept one is kept; frames are never repeated.
    struct FrameGrid {
        std::int64_t framesPerSecond = 0;
        std::optional<std::int64_t> last;

        // Whether the frame at `pts` × `numerator` / `denominator` seconds is kept. A time
        // that cannot be placed on the grid is kept and leaves it as it was.
        bool keeps(std::optional<std::int64_t> pts, std::int64_t numerator, std::int64_t denominator);
    };

    // What an encode failed on; its message is logged, never shown.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The caller asked the encode to stop.
    struct Cancelled : std::runtime_error {
        Cancelled() : std::runtime_error("cancelled") {}
    };

    // The encoders tried in order; the first that opens is used.
    static const std::vector<std::string>& defaultCodecs();

    // The display size (after the track's rotation), frame rate, rates and duration of the
    // first video track, or nothing when the file has none or it cannot be read.
    static std::optional<Source> probe(const std::filesystem::path& video);

    // Writes the copy of `source` at `width` × `height` (display orientation) and
    // `framesPerSecond` to `destination`. Throws `Error`, or `Cancelled` once `cancelled`
    // is set; the destination is then gone. Only a normal return leaves a file behind.
    static void encode(const std::filesystem::path& source, const std::filesystem::path& destination,
                       std::int64_t width, std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitRate,
                       const std::atomic<bool>& cancelled, const std::vector<std::string>& codecs = defaultCodecs());

    // The video bit rate a copy is asked for: never above the source's own.
    static std::int64_t bitRate(const VideoVariant& variant, const std::optional<Source>& source);
    // The bytes a copy is expected to take.
    static std::int64_t estimatedSize(const VideoVariant& variant, const Source& source);
};

}  // namespace vorlith
