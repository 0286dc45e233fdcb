/*
 * Converts a property value between its variant form, plain text and bare JSON; every number goes
 * through a double, so a JSON integer above 2^53 can lose digits.
 */
#include "core/we/WEValue.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace vorlith {

std::string WEValue::numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    std::to_chars_result result{};
    // The bound keeps the cast within long long. Going through an integer also avoids an exponent:
    // 100000 gives "100000", where the shortest double form would be "1e+05", and -0.0 gives "0".
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, result.ptr);
}

std::string WEValue::text() const {
    if (isString()) return asString();
    if (isBool()) return asBool() ? "true" : "false";
    return numberText(asNumber());
}

std::optional<WEValue> WEValue::fromJSON(const nlohmann::json& json) {
    if (json.is_boolean()) return boolean(json.get<bool>());
    if (json.is_number()) return number(json.get<double>());
    if (json.is_string()) return string(json.get<std::string>());
    return std::nullopt;
}

nlohmann::json WEValue::toJSON() const {
    if (isString()) return asString();
    if (isBool()) return asBool();
    return asNumber();
}

}  // namespace vorlith
