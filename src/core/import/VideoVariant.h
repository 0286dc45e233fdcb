#pragma once

#include "core/models/DisplayConfig.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace vorlith {

// A lighter copy of a video: its size in pixels and its whole frames per second.
struct VideoVariant {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t framesPerSecond = 0;

    // The largest share of the source's pixel rate a copy may keep and still be worth making.
    static constexpr double worthwhileShare = 0.75;
    // The frame rate a caller passes when the display sets no cap.
    static constexpr std::int64_t noFrameRateCap = std::numeric_limits<std::int64_t>::max();

    // The copy worth making of a sw × sh video at sf frames per second for a display of
    // dw × dh pixels, or nothing when the source itself should play: at full quality
    // without a lower frame rate, or when the copy would keep too much of the source.
    static std::optional<VideoVariant> target(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                              double sourceFramesPerSecond, std::int64_t displayWidth,
                                              std::int64_t displayHeight, ScaleMode scaleMode, double quality,
                                              std::int64_t framesPerSecond);

    friend auto operator<=>(const VideoVariant&, const VideoVariant&) = default;
};

}  // namespace vorlith
