/*
 * Maps the display choices to and from their stored names, turns them into numbers and labels, and
 * reads and writes one display's settings. Each enum has a table of raw names that two templates
 * search in either direction, so writing and parsing share one spelling. Parsing an unknown name
 * gives nothing, and the caller picks the fallback.
 */
#include "core/models/DisplayConfig.h"

#include "core/models/StoreFields.h"
#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorlith {

namespace {

template <typename Enum>
struct RawName {
    Enum value;
    std::string_view raw;
};

// These strings are what gets stored: after a rename, an older "fit" would be unknown and read as
// fill.
constexpr RawName<ScaleMode> kScaleModeNames[] = {
    {ScaleMode::fill, "fill"},
    {ScaleMode::fit, "fit"},
    {ScaleMode::stretch, "stretch"},
    {ScaleMode::center, "center"},
};

constexpr RawName<FrameRate> kFrameRateNames[] = {
    {FrameRate::standard, "standard"}, {FrameRate::fps15, "15"},        {FrameRate::fps30, "30"},
    {FrameRate::fps60, "60"},          {FrameRate::display, "display"},
};

constexpr RawName<SceneQuality> kSceneQualityNames[] = {
    {SceneQuality::high, "high"},
    {SceneQuality::medium, "medium"},
    {SceneQuality::low, "low"},
};

// A value outside the table gets the first row's name, so the row order matters: the default
// choice stands first in each table.
template <typename Enum, std::size_t N>
std::string_view rawOf(const RawName<Enum> (&names)[N], Enum value) {
    for (const auto& name : names) {
        if (name.value == value) return name.raw;
    }
    return names[0].raw;
}

// The match is exact, case included: "Fill" is not "fill" and gives nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const RawName<Enum> (&names)[N], std::string_view text) {
    for (const auto& name : names) {
        if (name.raw == text) return name.value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view toString(ScaleMode mode) { return rawOf(kScaleModeNames, mode); }

std::optional<ScaleMode> scaleModeFromString(std::string_view text) { return valueOf(kScaleModeNames, text); }

std::string displayName(ScaleMode mode) {
    switch (mode) {
        case ScaleMode::fill: return tr("填充");
        case ScaleMode::fit: return tr("适应");
        case ScaleMode::stretch: return tr("拉伸");
        case ScaleMode::center: return tr("居中");
    }
    return tr("填充");
}

std::string_view toString(FrameRate rate) { return rawOf(kFrameRateNames, rate); }

std::optional<FrameRate> frameRateFromString(std::string_view text) { return valueOf(kFrameRateNames, text); }

// The choice is a ceiling that the display can lower: fps60 gives 60 at a maximum of 120 and 24 at
// a maximum of 24.
int framesPerSecond(FrameRate rate, int displayMaximum) {
    // Without this, a maximum of 0 would make each min below return 0.
    const int maximum = displayMaximum <= 0 ? 60 : displayMaximum;
    switch (rate) {
        case FrameRate::standard:
        case FrameRate::fps30: return std::min(maximum, 30);
        case FrameRate::fps15: return std::min(maximum, 15);
        case FrameRate::fps60: return std::min(maximum, 60);
        case FrameRate::display: return maximum;
    }
    return std::min(maximum, 30);
}

// standard and fps30 both give renderers 30, but only fps30 also holds videos to it.
bool capsVideos(FrameRate rate) { return rate != FrameRate::standard; }

std::string_view toString(SceneQuality quality) { return rawOf(kSceneQualityNames, quality); }

std::optional<SceneQuality> sceneQualityFromString(std::string_view text) { return valueOf(kSceneQualityNames, text); }

double scale(SceneQuality quality) {
    switch (quality) {
        case SceneQuality::high: return 1.0;
        case SceneQuality::medium: return 0.75;
        case SceneQuality::low: return 0.5;
    }
    return 1.0;
}

DisplayConfig DisplayConfig::defaults(bool isPrimary) {
    DisplayConfig config;
    // Differs from reading a stored object without isMuted, which gives an unmuted display even
    // when it is not the primary.
    config.isMuted = !isPrimary;
    return config;
}

nlohmann::json DisplayConfig::toJson() const {
    nlohmann::json object = {
        {"scaleMode", std::string(toString(scaleMode))},
        {"volume", volume},
        {"isMuted", isMuted},
    };
    // An absent id leaves its key out instead of writing null.
    if (wallpaperID) object["wallpaperID"] = wallpaperID->toString();
    if (playlistID) object["playlistID"] = playlistID->toString();
    return object;
}

DisplayConfig DisplayConfig::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    DisplayConfig config;
    if (auto id = storefields::present(value, "wallpaperID")) config.wallpaperID = storefields::uuid(*id);
    if (auto id = storefields::present(value, "playlistID")) config.playlistID = storefields::uuid(*id);
    // A scale mode of another type, such as 3, is skipped and stays fill, whereas the ids, volume
    // and isMuted throw when mistyped.
    if (auto mode = storefields::present(value, "scaleMode"); mode && mode->isString()) {
        config.scaleMode = scaleModeFromString(mode->asString()).value_or(ScaleMode::fill);
    }
    if (auto volume = storefields::present(value, "volume")) config.volume = volume->asDouble();
    if (auto muted = storefields::present(value, "isMuted")) config.isMuted = muted->asBool();
    return config;
}

}  // namespace vorlith
