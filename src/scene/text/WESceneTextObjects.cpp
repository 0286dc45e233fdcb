/*
 * Reads a text object's base string from its JSON value and lays strings out with the object's
 * face, which is kept in the object between calls.
 */
#include "scene/text/WESceneTextObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {

namespace {

std::string numberText(double value) {
    // Whole values print without a point or exponent, 5 as "5", and the 1e15 limit keeps the cast
    // in range; others take the shortest text that reads back the same, 2.5 as "2.5".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> readTextBase(const nlohmann::json* value, const WESceneValues& values,
                                        const std::set<std::string>& labels) {
    if (value) {
        if (const auto* user = sceneMember(*value, "user")) {
            // A label's name or any object ends the read here, before the value is resolved.
            if ((user->is_string() && labels.count(user->get<std::string>())) || user->is_object()) {
                return std::nullopt;
            }
        }
    }
    auto resolved = values.resolve(value);
    if (!resolved) {
        return std::nullopt;
    }
    if (resolved->is_string()) {
        return WESceneTextLayout::clean(resolved->get<std::string>());
    }
    if (resolved->is_number()) {
        return numberText(resolved->get<double>());
    }
    return std::nullopt;
}

WESceneTextLayout layOutText(WESceneFonts& fonts, WESceneTextObject& object, std::string_view text) {
    // Looked up once: a later change of `fontName` has no effect while `face` is set.
    if (!object.face) {
        object.face = fonts.face(object.fontName.empty() ? "systemfont_arial" : object.fontName);
    }
    return WESceneTextLayout::layout(WESceneTextLayout::clean(text), object.style,
                                     fonts.font(object.face, object.style.pointsize));
}

}  // namespace vorlith
