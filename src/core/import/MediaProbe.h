#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlith {

// What a probe of a media file with the ffmpeg program learned about it.
struct MediaProbe {
    std::optional<double> duration;  // seconds, from the first "Duration:" line
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> fps;
    bool hasVideo = false;
    bool hasAudio = false;
    // The first video stream's codec exactly as ffmpeg names it, such as "av1".
    std::optional<std::string> videoCodec;

    friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};

}  // namespace vorlith
