/*
 * Turns the settings into a JSON object and back. Both directions walk one table for the Boolean
 * keys and handle the other four keys by hand, so a new Boolean needs a table row, while another
 * kind of setting needs code in each direction. Reading starts from the member defaults and
 * overwrites them key by key; each entry under "displays" is handed to DisplayConfig.
 */
#include "core/models/AppSettings.h"

#include "core/models/StoreFields.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace vorlith {

namespace {

// Pairs a stored key with a pointer to the member it fills, so one loop can read or write all of
// them.
struct BooleanField {
    std::string_view key;
    bool AppSettings::*field;
};

// The sixteen Boolean settings, each stored under its field's name.
constexpr BooleanField kBooleanFields[] = {
    {"pauseOnFullscreen", &AppSettings::pauseOnFullscreen},
    {"pauseOnBattery", &AppSettings::pauseOnBattery},
    {"pauseOnLock", &AppSettings::pauseOnLock},
    {"pauseOnLowPower", &AppSettings::pauseOnLowPower},
    {"pauseOnMaximized", &AppSettings::pauseOnMaximized},
    {"pauseOnThermal", &AppSettings::pauseOnThermal},
    {"pauseWhenIdle", &AppSettings::pauseWhenIdle},
    {"launchAtLogin", &AppSettings::launchAtLogin},
    {"autoCheckUpdates", &AppSettings::autoCheckUpdates},
    {"userPaused", &AppSettings::userPaused},
    {"globalMuted", &AppSettings::globalMuted},
    {"syncSystemWallpaper", &AppSettings::syncSystemWallpaper},
    {"playScenesLive", &AppSettings::playScenesLive},
    {"scenesTakeMouse", &AppSettings::scenesTakeMouse},
    {"sceneMedia", &AppSettings::sceneMedia},
    {"lockScreenLive", &AppSettings::lockScreenLive},
};

// Yields the minutes only for an offered choice: 30 gives 30, while 20, 7.5 or "30" gives nothing.
// The number's decoding error is swallowed so that a bad idle time does not reject the whole
// settings object.
std::optional<int> idleChoice(const platform::JsonValue& value) {
    if (!value.isNumber()) return std::nullopt;
    try {
        const std::int64_t minutes = value.asInt64();
        const auto& choices = AppSettings::idlePauseChoices;
        // The search compares at 64 bits, so the narrowing cast runs only on a value already found
        // in the list.
        if (std::ranges::find(choices, minutes) != choices.end()) return static_cast<int>(minutes);
    } catch (const platform::JsonError&) {
        // A fraction or an integer out of range: not one of the choices.
    }
    return std::nullopt;
}

// The raw string of a tolerant key, or empty when it holds something else.
std::optional<std::string> tolerantString(const platform::JsonValue& object, std::string_view key) {
    auto value = storefields::present(object, key);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

}  // namespace

nlohmann::json AppSettings::toJson() const {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& boolean : kBooleanFields) object[std::string(boolean.key)] = this->*boolean.field;
    object["idlePauseMinutes"] = idlePauseMinutes;
    object["frameRate"] = std::string(toString(frameRate));
    object["sceneQuality"] = std::string(toString(sceneQuality));
    nlohmann::json displayObjects = nlohmann::json::object();
    for (const auto& [identifier, config] : displays) displayObjects[identifier] = config.toJson();
    object["displays"] = std::move(displayObjects);
    return object;
}

AppSettings AppSettings::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    AppSettings settings;
    for (const auto& boolean : kBooleanFields) {
        if (auto member = storefields::present(value, boolean.key)) settings.*boolean.field = member->asBool();
    }
    if (auto minutes = storefields::present(value, "idlePauseMinutes")) {
        // The same 15 as the member default; keep the two equal, or a missing key and an unusable
        // one would read differently.
        settings.idlePauseMinutes = idleChoice(*minutes).value_or(15);
    }
    if (auto rate = tolerantString(value, "frameRate")) {
        // A value that is not a string skips this branch and keeps the default, which is standard
        // as well.
        settings.frameRate = frameRateFromString(*rate).value_or(FrameRate::standard);
    }
    if (auto quality = tolerantString(value, "sceneQuality")) {
        settings.sceneQuality = sceneQualityFromString(*quality).value_or(SceneQuality::high);
    }
    if (auto displays = storefields::present(value, "displays")) {
        if (!displays->isObject()) displays->fail("expected an object, found " + displays->typeName());
        for (const auto& identifier : displays->keys()) {
            // An error in one display's entry passes through here, so no partly read settings are
            // returned.
            settings.displays.emplace(identifier, DisplayConfig::fromJson((*displays)[identifier]));
        }
    }
    return settings;
}

}  // namespace vorlith
