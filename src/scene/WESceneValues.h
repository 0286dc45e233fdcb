#pragma once

#include "core/we/WEValue.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The project's current user-property values, and how a bindable scene value resolves
// against them: plain, or an object with "value", "user", "script" and "animation".
struct WESceneValues {
    std::map<std::string, WEValue> user;

    friend bool operator==(const WESceneValues&, const WESceneValues&) = default;

    // An object through its "user" member: a property's value, or for a condition object
    // ({"name", "condition"}) whether the property's text equals the condition's; else its
    // "value" member (absent without one). Any other value as it is.
    std::optional<nlohmann::json> resolve(const nlohmann::json* value) const;
    // A resolved value's numbers: a Boolean 1 or 0, a number itself, text the numbers among
    // its pieces split at white space and commas; absent when none or one is not finite.
    static std::optional<std::vector<double>> numbers(const std::optional<nlohmann::json>& value);
    std::optional<double> number(const nlohmann::json* value) const;
    std::optional<bool> boolean(const nlohmann::json* value) const;
    // Exactly `count` numbers: the default when none, one number repeated, else the first
    // ones with the default for those missing.
    std::vector<double> vector(const nlohmann::json* value, std::size_t count, double fallback) const;
};

// The member `key` of a JSON object, or null when `object` is no object or lacks it.
const nlohmann::json* sceneMember(const nlohmann::json& object, const char* key);

}  // namespace vorlith
