#pragma once

// What a text object of the scene file says about its text: the style keys and the base
// string, read through the project's user properties. The draw builder reads both when it
// makes a text object, and the engine again when user properties change.

#include "scene/WESceneText.h"
#include "scene/WESceneValues.h"
#include "scene/text/WESceneTextLayout.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace vorlith {

// Never fails: a missing or unreadable key takes its default, numbers are clamped.
WESceneTextStyle readTextStyle(const nlohmann::json& object, const WESceneValues& values, bool padded);

// The string of a "text" value: absent when it is bound to a label property or to a
// condition, or resolves to neither a string nor a number. Strings are cleaned.
std::optional<std::string> readTextBase(const nlohmann::json* value, const WESceneValues& values,
                                        const std::set<std::string>& labels);

// Lays a text object's string out with its face (asked of `fonts` by its font name on first
// use) at its style's point size; the text is cleaned first.
WESceneTextLayout layOutText(WESceneFonts& fonts, WESceneTextObject& object, std::string_view text);

}  // namespace vorlith
