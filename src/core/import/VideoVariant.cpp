/*
 * Decides whether a video deserves a lighter copy, at which even pixel size and whole frame rate,
 * and converts that choice to and from a file name. `target` turns source, display and quality
 * into one scale factor, rounds the scaled sides, then drops the result if it saves too little.
 * The file name is the copy's whole record: `fileName` writes the three numbers and `fromFileName`
 * accepts a name only if writing the parsed numbers again gives the same text. `canMake` looks at
 * power and heat alone and knows nothing of the video.
 */
#include "core/import/VideoVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace vorlith {

namespace {

// 2 × round(side / 2), halves away from zero, never below 2.
std::int64_t evenSide(double scaledSide) {
    const auto half = static_cast<std::int64_t>(std::round(scaledSide / 2));
    return half <= 0 ? 2 : half * 2;
}

// Pieces of `text` between `separator`s, empty ones dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    // The pieces are views into the caller's characters, so that text must outlive them.
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const auto at = text.find(separator);
        // Without a further separator `at` is npos and substr takes the rest. The break must
        // follow, since npos + 1 wraps to 0 and the same text would be read forever.
        const auto piece = text.substr(0, at);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

// An optional sign and digits, nothing else, within the 64-bit range.
std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars reads a minus sign but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing `end` with the text's end rejects trailing characters, as in "30a".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string VideoVariant::fileName() const {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(framesPerSecond) + ".mov";
}

std::optional<VideoVariant> VideoVariant::fromFileName(std::string_view name) {
    constexpr std::string_view extension = ".mov";
    if (!name.ends_with(extension)) return std::nullopt;
    // "1920x1080@30" gives "1920x1080" and "30". A doubled "@" also gives two pieces, and fails at
    // the comparison further down.
    const auto at = nonEmptyPieces(name.substr(0, name.size() - extension.size()), '@');
    if (at.size() != 2) return std::nullopt;
    const auto rate = decimal(at[1]);
    const auto size = nonEmptyPieces(at[0], 'x');
    if (!rate || size.size() != 2) return std::nullopt;
    const auto width = decimal(size[0]);
    const auto height = decimal(size[1]);
    if (!width || !height) return std::nullopt;
    const VideoVariant variant{*width, *height, *rate};
    // Only the canonical form: no leading zeros or plus signs, nothing between the parts.
    if (variant.fileName() != name) return std::nullopt;
    return variant;
}

bool VideoVariant::canMake(const AppSettings& settings, const SystemConditions& conditions) {
    return !((settings.pauseOnBattery && conditions.onBattery) || conditions.lowPowerMode ||
             conditions.thermalPressure);
}

std::optional<VideoVariant> VideoVariant::target(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                 double sourceFramesPerSecond, std::int64_t displayWidth,
                                                 std::int64_t displayHeight, ScaleMode scaleMode, double quality,
                                                 std::int64_t framesPerSecond) {
    const double sf = sourceFramesPerSecond;
    // Sides under 2 would become 0 when made even below. `!(quality > 0)` also turns away NaN.
    if (sourceWidth < 2 || sourceHeight < 2 || !std::isfinite(sf) || sf <= 0 || displayWidth <= 0 ||
        displayHeight <= 0 || !(quality > 0) || framesPerSecond <= 0)
        return std::nullopt;
    const auto wanted = static_cast<double>(framesPerSecond);
    // The 1% margin keeps near-equal rates from counting as lower: 60 against 60.3 is not below
    // 59.697.
    const bool lowersRate = wanted < 0.99 * sf;
    if (quality >= 1 && !lowersRate) return std::nullopt;

    const auto sw = static_cast<double>(sourceWidth);
    const auto sh = static_cast<double>(sourceHeight);
    double scale = quality;
    // The larger ratio for `fit` too: the copy must stay sharp wherever the display shows it.
    if (scaleMode != ScaleMode::center)
        scale *= std::max(static_cast<double>(displayWidth) / sw, static_cast<double>(displayHeight) / sh);
    // Never enlarges: a 1280 × 720 video on a 3840 × 2160 display at quality 0.5 gives 1.5, cut to
    // 1.
    scale = std::min(scale, 1.0);

    // At full scale an odd side loses one pixel, 1919 to 1918, where evenSide would go up to 1920,
    // beyond the source.
    std::int64_t width = sourceWidth & ~std::int64_t{1};
    std::int64_t height = sourceHeight & ~std::int64_t{1};
    if (scale < 1) {
        width = evenSide(scale * sw);
        height = evenSide(scale * sh);
    }
    const std::int64_t rate = lowersRate ? framesPerSecond : static_cast<std::int64_t>(std::round(sf));
    const double keptRate = lowersRate ? wanted : sf;
    // Uses the source's exact rate when it is kept, so rounding 29.97 to 30 doesn't count. Quality
    // 0.9 on a display of the source's size keeps about 0.81 and is refused.
    const double share = (keptRate * static_cast<double>(width) * static_cast<double>(height)) / (sf * sw * sh);
    if (share > worthwhileShare) return std::nullopt;
    return VideoVariant{width, height, rate};
}

}  // namespace vorlith
