#pragma once

#include "platform/base/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small readers of the scene's JSON tree shared by the still renderer's sources. Kept out
// of the public headers so nlohmann/json.hpp stays in .cpp files.
namespace vorlith::scenejson {

// The member of an object, or null when `json` is no object or has no such member.
inline const nlohmann::json* member(const nlohmann::json* json, std::string_view key) {
    if (json == nullptr || !json->is_object()) return nullptr;
    const auto found = json->find(key);
    return found == json->end() ? nullptr : &*found;
}
inline const nlohmann::json* member(const nlohmann::json& json, std::string_view key) { return member(&json, key); }

inline const std::string* string(const nlohmann::json* json) {
    return json != nullptr && json->is_string() ? json->get_ptr<const std::string*>() : nullptr;
}

inline bool isFalse(const nlohmann::json* json) { return json != nullptr && json->is_boolean() && !json->get<bool>(); }
inline bool isTrue(const nlohmann::json* json) { return json != nullptr && json->is_boolean() && json->get<bool>(); }

// The integer value of a number: integers as they are, others truncated towards zero and
// held within the 64-bit range; nothing for anything that is not a finite number.
inline std::optional<std::int64_t> integer(const nlohmann::json* json) {
    if (json == nullptr || !json->is_number()) return std::nullopt;
    if (json->is_number_integer() && !json->is_number_unsigned()) return json->get<std::int64_t>();
    const double value = json->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -9.2e18, 9.2e18));
}

inline std::string lowercased(std::string_view text) { return platform::asciiLowercased(text); }

}  // namespace vorlith::scenejson
