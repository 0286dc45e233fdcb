#pragma once

#include "core/we/WEValue.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The project's user-property values in force, and how a value of the scene's JSON turns
// into a literal against them. Every reader of scene JSON (objects, materials, effects,
// particles, sounds, texts) goes through here, so these rules decide what a scene looks
// like for a given set of properties. Nothing fails: malformed input reads as nothing.
struct WESceneValues {
    std::map<std::string, WEValue> user;

    friend bool operator==(const WESceneValues&, const WESceneValues&) = default;

    // A binding object ({"user": key or {"name", "condition"}, "value": fall-back}) gives
    // the property's value, or for a condition whether the property's text equals the
    // condition's; otherwise its "value" entry. Anything else comes back as it is. The
    // result is never resolved a second time.
    std::optional<nlohmann::json> resolve(const nlohmann::json* raw) const;

    std::optional<std::vector<double>> numbers(const nlohmann::json* raw) const;
    std::optional<double> number(const nlohmann::json* raw) const;
    std::optional<bool> boolean(const nlohmann::json* raw) const;
    // Exactly `count` numbers: the default when none, one number repeated, else the first
    // ones with the default for those missing.
    std::vector<double> vector(const nlohmann::json* raw, std::size_t count, double fallback) const;

    // A literal as text: Booleans "true"/"false", numbers in their shortest round-trip form
    // (whole numbers without a fraction), strings themselves; nothing for other kinds.
    static std::optional<std::string> text(const nlohmann::json& value);
    // A literal as numbers: a Boolean 1 or 0, a number itself, a string the numbers among
    // its pieces (split at Unicode white space and commas, read in the C locale whatever
    // the process locale is). Nothing for other kinds, for an empty list and for a list
    // holding a number that is not finite. A JSON array is not a number list.
    static std::optional<std::vector<double>> numbers(const std::optional<nlohmann::json>& value);
    static std::optional<std::vector<double>> numbersOf(const nlohmann::json* value);
    // A literal as a Boolean: itself, a number true when not 0, "true"/"false" trimmed of
    // spaces within a line and in any case, else one number (untrimmed).
    static std::optional<bool> booleanOf(const nlohmann::json* value);
    // One number piece as C's strtod reads it in the C locale (sign, decimal or hexadecimal,
    // inf, infinity, nan), the whole piece consumed.
    static std::optional<double> parseNumber(std::string_view piece);
};

// The member `key` of a JSON object, or null when `object` is no object or lacks it.
const nlohmann::json* sceneMember(const nlohmann::json& object, const char* key);

}  // namespace vorlith
