/*
 * Turns loosely typed scene JSON into numbers, Booleans and vectors. The typed readers first pass
 * their value through `resolve`, which replaces a user-property binding by the current value in
 * `user`, and then convert what comes back. Absence travels through as an empty optional, so a
 * caller can tell a missing value from zero; `vector` alone fills in a default.
 */
#include "scene/WESceneValues.h"

#include <charconv>
#include <cmath>

namespace vorlith {

namespace {

std::optional<nlohmann::json> jsonOf(const WEValue& value) { return value.toJSON(); }

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\f' || c == '\v';
}

// Succeeds only when the whole piece is a number, so "12px" is refused. The plus sign is removed
// first because `from_chars` does not accept one.
std::optional<double> readNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The pointer refers into `object`, so it must not outlive it or be used after the object is
// changed.
const nlohmann::json* sceneMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<nlohmann::json> WESceneValues::resolve(const nlohmann::json* value) const {
    if (value == nullptr) return std::nullopt;
    if (!value->is_object()) return *value;
    // A binding wins over "value" only when its property exists in `user`; otherwise control falls
    // through to the "value" member below.
    if (const auto* binding = sceneMember(*value, "user")) {
        if (binding->is_string()) {
            if (const auto found = user.find(binding->get<std::string>()); found != user.end())
                return jsonOf(found->second);
        } else if (binding->is_object()) {
            const auto* name = sceneMember(*binding, "name");
            if (name != nullptr && name->is_string()) {
                if (const auto found = user.find(name->get<std::string>()); found != user.end()) {
                    const auto* condition = sceneMember(*binding, "condition");
                    std::string wanted;
                    if (condition != nullptr) {
                        // Both sides are compared as text, so the condition goes through `WEValue`
                        // to be written the way a property is; JSON that it can't take is compared
                        // by its dump.
                        const auto asValue = WEValue::fromJSON(*condition);
                        wanted = asValue ? asValue->text() : condition->dump();
                    }
                    return nlohmann::json(found->second.text() == wanted);
                }
            }
        }
    }
    // Returned as it stands: a binding nested inside "value" is not followed.
    if (const auto* plain = sceneMember(*value, "value")) return *plain;
    return std::nullopt;
}

std::optional<std::vector<double>> WESceneValues::numbers(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    std::vector<double> result;
    if (value->is_boolean()) {
        result.push_back(value->get<bool>() ? 1 : 0);
    } else if (value->is_number()) {
        result.push_back(value->get<double>());
    } else if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        std::size_t start = 0;
        while (start < text.size()) {
            while (start < text.size() && isSeparator(text[start])) ++start;
            std::size_t end = start;
            while (end < text.size() && !isSeparator(text[end])) ++end;
            if (end > start) {
                // Pieces that are not numbers are skipped without leaving a gap, so "1 x 3" gives
                // 1 and 3, with 3 in second place.
                if (const auto number = readNumber(std::string_view(text).substr(start, end - start)))
                    result.push_back(*number);
            }
            start = end;
        }
    } else {
        return std::nullopt;
    }
    if (result.empty()) return std::nullopt;
    // Number text may also spell an infinity or NaN, which `from_chars` reads; one such piece
    // discards the whole list.
    for (const double number : result) {
        if (!std::isfinite(number)) return std::nullopt;
    }
    return result;
}

// Takes the first number of a list, so "0.5 1" gives 0.5.
std::optional<double> WESceneValues::number(const nlohmann::json* value) const {
    const auto found = numbers(resolve(value));
    if (!found) return std::nullopt;
    return found->front();
}

std::optional<bool> WESceneValues::boolean(const nlohmann::json* value) const {
    const auto resolved = resolve(value);
    if (!resolved) return std::nullopt;
    if (resolved->is_boolean()) return resolved->get<bool>();
    if (resolved->is_number()) return resolved->get<double>() != 0;
    if (resolved->is_string()) {
        std::string text = resolved->get<std::string>();
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        // Text of nothing but white space has no first position, and `substr` would throw for it,
        // so it becomes empty and ends up as no answer.
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (text == "true") return true;
        if (text == "false") return false;
        // Numeric text follows the rule for numbers: "0.0" is false and "2" is true. Other words,
        // such as "yes", give nothing.
        if (const auto number = readNumber(text)) return *number != 0;
    }
    return std::nullopt;
}

std::vector<double> WESceneValues::vector(const nlohmann::json* value, std::size_t count, double fallback) const {
    const auto found = numbers(resolve(value));
    if (!found) return std::vector<double>(count, fallback);
    // A single number fills every component: "2" with a count of 3 gives 2, 2, 2, whereas "1 2"
    // with a fallback of 0 gives 1, 2, 0. Numbers past `count` are dropped.
    if (found->size() == 1) return std::vector<double>(count, found->front());
    std::vector<double> result(count, fallback);
    for (std::size_t i = 0; i < count && i < found->size(); ++i) result[i] = (*found)[i];
    return result;
}

}  // namespace vorlith
