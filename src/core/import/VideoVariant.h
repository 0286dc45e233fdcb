#pragma once

#include "core/models/AppSettings.h"
#include "core/models/DisplayConfig.h"
#include "core/pause/SystemConditions.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// A lighter copy of a video: its size in pixels and its whole frames per second.
struct VideoVariant {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t framesPerSecond = 0;

    // The folder inside an item folder that holds the item's copies.
    static constexpr std::string_view folderName = "variants";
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

    // "<width>x<height>@<framesPerSecond>.mov", plain decimal numbers.
    std::string fileName() const;
    // Reads a copy's file name back; nothing for any name not in exactly the form
    // `fileName` writes, so partial files and strays never pass for copies.
    static std::optional<VideoVariant> fromFileName(std::string_view name);

    // Whether copies may be made now: not on battery while pausing on battery, and never
    // in low-power mode or under thermal pressure, whatever the pause switches say.
    static bool canMake(const AppSettings& settings, const SystemConditions& conditions);

    friend auto operator<=>(const VideoVariant&, const VideoVariant&) = default;
};

}  // namespace vorlith
