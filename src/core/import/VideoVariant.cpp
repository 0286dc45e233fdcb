#include "core/import/VideoVariant.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// 2 × round(side / 2), halves away from zero, never below 2.
std::int64_t evenSide(double scaledSide) {
    const auto half = static_cast<std::int64_t>(std::round(scaledSide / 2));
    return half <= 0 ? 2 : half * 2;
}

}  // namespace

std::optional<VideoVariant> VideoVariant::target(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                 double sourceFramesPerSecond, std::int64_t displayWidth,
                                                 std::int64_t displayHeight, ScaleMode scaleMode, double quality,
                                                 std::int64_t framesPerSecond) {
    const double sf = sourceFramesPerSecond;
    if (sourceWidth < 2 || sourceHeight < 2 || !std::isfinite(sf) || sf <= 0 || displayWidth <= 0 ||
        displayHeight <= 0 || !(quality > 0) || framesPerSecond <= 0)
        return std::nullopt;
    const auto wanted = static_cast<double>(framesPerSecond);
    const bool lowersRate = wanted < 0.99 * sf;
    if (quality >= 1 && !lowersRate) return std::nullopt;

    const auto sw = static_cast<double>(sourceWidth);
    const auto sh = static_cast<double>(sourceHeight);
    double scale = quality;
    // The larger ratio for `fit` too: the copy must stay sharp wherever the display shows it.
    if (scaleMode != ScaleMode::center)
        scale *= std::max(static_cast<double>(displayWidth) / sw, static_cast<double>(displayHeight) / sh);
    scale = std::min(scale, 1.0);

    std::int64_t width = sourceWidth & ~std::int64_t{1};
    std::int64_t height = sourceHeight & ~std::int64_t{1};
    if (scale < 1) {
        width = evenSide(scale * sw);
        height = evenSide(scale * sh);
    }
    const std::int64_t rate = lowersRate ? framesPerSecond : static_cast<std::int64_t>(std::round(sf));
    const double keptRate = lowersRate ? wanted : sf;
    const double share = (keptRate * static_cast<double>(width) * static_cast<double>(height)) / (sf * sw * sh);
    if (share > worthwhileShare) return std::nullopt;
    return VideoVariant{width, height, rate};
}

}  // namespace vorlith
