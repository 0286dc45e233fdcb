#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// What a test checks of a written video file, read with libavformat and libavcodec.
struct MovieFacts {
    std::string codec;  // "hevc", "h264", …
    std::uint32_t codecTag = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int timeScale = 0;  // of the first video stream
    bool hasAudio = false;
    // The video samples' presentation times in order, in `timeScale` units.
    std::vector<std::int64_t> times;
    // Where the track's presentation ends (its edited duration), in `timeScale` units.
    std::int64_t duration = 0;
    // The first decoded picture's pixel at the given spots, as RGB.
    std::vector<std::array<int, 3>> firstFramePixels;

    std::int64_t end() const { return duration; }
};

// Nothing when the file does not open or holds no video stream. `spots` are (x, y) pixels
// of the first picture to read.
std::optional<MovieFacts> readMovieFacts(const std::filesystem::path& file,
                                         const std::vector<std::array<int, 2>>& spots = {});

}  // namespace vorlith::testing
