#pragma once

// What a text object of the scene file says about its text: the base string, read through
// the project's user properties (its style keys are read by `WESceneDrawBuilder::textStyle`).

#include "scene/graph/WESceneValues.h"
#include "scene/text/WESceneText.h"
#include "scene/text/WESceneTextLayout.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace vorlith {

// The string of a "text" value: absent when it is bound to a label property or to a
// condition, or resolves to neither a string nor a number. Strings are cleaned.
std::optional<std::string> readTextBase(const nlohmann::json* value, const WESceneValues& values,
                                        const std::set<std::string>& labels);

// Lays a text object's string out with its face (asked of `fonts` by its font name on first
// use) at its style's point size; the text is cleaned first.
WESceneTextLayout layOutText(WESceneFonts& fonts, WESceneTextObject& object, std::string_view text);

}  // namespace vorlith
