#pragma once

#include "core/models/DisplayConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <string>

namespace vorlith {

namespace platform {
class JsonValue;
}

// Every choice the user makes; settings.json holds one.
struct AppSettings {
    bool pauseOnFullscreen = true;
    bool pauseOnBattery = true;
    bool pauseOnLock = true;
    bool pauseOnLowPower = true;
    bool pauseOnMaximized = true;
    bool pauseOnThermal = true;
    bool pauseWhenIdle = false;
    int idlePauseMinutes = 15;
    bool launchAtLogin = false;
    bool autoCheckUpdates = true;
    bool userPaused = false;
    bool globalMuted = false;
    bool syncSystemWallpaper = true;
    bool playScenesLive = true;
    bool scenesTakeMouse = true;
    bool sceneMedia = false;
    bool lockScreenLive = false;
    FrameRate frameRate = FrameRate::standard;
    SceneQuality sceneQuality = SceneQuality::high;
    // By display identifier.
    std::map<std::string, DisplayConfig> displays;

    // The idle times the settings offer, in minutes.
    static constexpr std::array<int, 4> idlePauseChoices = {5, 15, 30, 60};

    // All twenty keys, always.
    nlohmann::json toJson() const;
    // Starts from the defaults and takes each key that yields a usable value: a missing or
    // null key keeps its default, an idle time outside `idlePauseChoices` reads as 15, an
    // unknown frame rate as standard and an unknown quality as high. A Boolean of another
    // type, a "displays" that is not an object, or a display object that does not decode
    // throws `platform::JsonError`.
    static AppSettings fromJson(const platform::JsonValue& value);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace vorlith
