// Pointer and audio input: stored as they come, for the next frame to read.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// For every entry of the table count times width is 64, the bins of one channel. A new size must
// keep that product, or the folding would read into the other channel or past the end.
struct BandSize {
    std::size_t count;
    std::size_t width;
};
// Bands per channel and the bins each covers, in the order the band lists are kept.
constexpr std::array<BandSize, 3> bandTable = {{{64, 1}, {32, 2}, {16, 4}}};
constexpr std::array<std::size_t, 2> channelStarts = {0, 64};
constexpr std::size_t spectrumSize = 128;

}  // namespace

// Leaving sets a flag and keeps the last position. A point that is not finite is ignored whole, so
// it does not bring the pointer back either.
void WESceneEngineCore::setPointer(const std::optional<std::array<double, 2>>& point) {
    if (!point) {
        r_.interaction.away = true;
        return;
    }
    if (!std::isfinite((*point)[0]) || !std::isfinite((*point)[1])) return;
    r_.pointerPixels = point;
    r_.interaction.away = false;
}

void WESceneEngineCore::setPointerDown(bool down) {
    // Only a release-to-press edge counts; the frame consumes it, a release never does.
    if (down && !r_.pointerDown) r_.pointerPressed = true;
    r_.pointerDown = down;
}

void WESceneEngineCore::pointerButton(bool down, const std::optional<std::array<double, 2>>& at) {
    setPointerDown(down);
    const bool valid = at && std::isfinite((*at)[0]) && std::isfinite((*at)[1]);
    if (valid) setPointer(at);
    if (!r_.scripts) return;
    auto& buttons = r_.interaction.cursor.buttons;
    // A full queue drops the new event, but the pointer position and the pressed state above have
    // already taken it in.
    if (buttons.size() >= WESceneCursor::maxButtons) return;
    // Without a valid position the last known one is used, unless the pointer is away. Then the
    // event has no position, and a release is marked as off.
    WESceneCursor::Button button{down, std::nullopt, false};
    if (valid)
        button.at = at;
    else if (r_.interaction.away)
        button.off = !down;
    else
        button.at = r_.pointerPixels;
    buttons.push_back(button);
}

void WESceneEngineCore::setAudioSpectrum(const std::vector<float>& input) {
    std::array<float, spectrumSize> cleaned{};
    for (std::size_t i = 0; i < spectrumSize && i < input.size(); ++i) {
        const float value = input[i];
        cleaned[i] = std::isfinite(value) && value >= 0 ? value : 0.0f;
    }
    // Cleaning has removed every NaN, so equal input really compares equal and the bands need no
    // rebuilding.
    if (r_.spectrum.size() == spectrumSize && std::equal(cleaned.begin(), cleaned.end(), r_.spectrum.begin())) return;
    r_.spectrum.assign(cleaned.begin(), cleaned.end());

    std::vector<std::vector<float>> bands;
    bands.reserve(bandTable.size() * channelStarts.size());
    for (const BandSize& size : bandTable) {
        for (const std::size_t start : channelStarts) {
            std::vector<float> list(size.count);
            for (std::size_t j = 0; j < size.count; ++j) {
                // For the right channel at width 2, band 1 starts at 64 + 2 = 66 and takes the
                // louder of bins 66 and 67.
                const auto first = cleaned.begin() + static_cast<std::ptrdiff_t>(start + size.width * j);
                list[j] = *std::max_element(first, first + static_cast<std::ptrdiff_t>(size.width));
            }
            bands.push_back(std::move(list));
        }
    }
    r_.spectrumBands = std::move(bands);
}

}  // namespace vorlith
