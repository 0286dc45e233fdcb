#pragma once

#include "platform/values/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

namespace platform {
class JsonValue;
}

// How a wallpaper fills its display.
enum class ScaleMode { fill, fit, stretch, center };

inline constexpr std::array<ScaleMode, 4> allScaleModes = {ScaleMode::fill, ScaleMode::fit, ScaleMode::stretch,
                                                           ScaleMode::center};

std::string_view toString(ScaleMode mode);
std::optional<ScaleMode> scaleModeFromString(std::string_view text);
// The label in the current language.
std::string displayName(ScaleMode mode);

// The frame rate the user chose for renderers.
enum class FrameRate { standard, fps15, fps30, fps60, display };

inline constexpr std::array<FrameRate, 5> allFrameRates = {FrameRate::standard, FrameRate::fps15, FrameRate::fps30,
                                                           FrameRate::fps60, FrameRate::display};

std::string_view toString(FrameRate rate);
std::optional<FrameRate> frameRateFromString(std::string_view text);
// The rate to render at on a display whose highest refresh rate is `displayMaximum`
// (zero or less counts as 60).
int framesPerSecond(FrameRate rate, int displayMaximum);
// Whether videos are held to the same rate.
bool capsVideos(FrameRate rate);

// The render scale of live scenes.
enum class SceneQuality { high, medium, low };

inline constexpr std::array<SceneQuality, 3> allSceneQualities = {SceneQuality::high, SceneQuality::medium,
                                                                  SceneQuality::low};

std::string_view toString(SceneQuality quality);
std::optional<SceneQuality> sceneQualityFromString(std::string_view text);
double scale(SceneQuality quality);

// The choice for one display.
struct DisplayConfig {
    std::optional<Uuid> wallpaperID;
    // Takes effect only while `wallpaperID` is absent.
    std::optional<Uuid> playlistID;
    ScaleMode scaleMode = ScaleMode::fill;
    double volume = 1.0;
    bool isMuted = false;

    // A display seen for the first time: nothing chosen, fill, full volume, muted unless
    // it is the primary display.
    static DisplayConfig defaults(bool isPrimary);

    nlohmann::json toJson() const;
    // Tolerant in the fixed way of settings.json: missing keys take their defaults (not
    // muted), an unknown scale mode reads as fill; a malformed id, a volume that is not a
    // number or an `isMuted` that is not a Boolean throws `platform::JsonError`.
    static DisplayConfig fromJson(const platform::JsonValue& value);

    friend bool operator==(const DisplayConfig&, const DisplayConfig&) = default;
};

}  // namespace vorlith
