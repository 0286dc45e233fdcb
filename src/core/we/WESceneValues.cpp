/*
 * Turns raw scene JSON into numbers, Booleans and texts in two steps. resolve first replaces a
 * binding object with a user value, a condition's outcome or the fall-back; static readers then
 * convert the resulting literal, with parseNumber deciding what counts as a number in a string.
 * number and vector build on numbers, while boolean goes through booleanOf. The only state is the
 * user map, which is just read here.
 */
#include "core/we/WESceneValues.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"

#include <charconv>
#include <cmath>

namespace vorlith {
namespace {

std::vector<double> numbersInText(std::string_view text) {
    std::vector<double> out;
    std::size_t start = 0;
    std::size_t index = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start) {
            if (auto number = WESceneValues::parseNumber(text.substr(start, end - start))) out.push_back(*number);
        }
    };
    while (index < text.size()) {
        const auto codePoint = platform::utf8CodePointAt(text, index);
        if (codePoint.value == U',' || platform::kUnicodeWhiteSpace.contains(codePoint.value)) {
            flush(index);
            // A separator may take several bytes (U+2009 takes three), so the next piece starts
            // after the whole code point, not one byte on.
            start = index + codePoint.length;
        }
        index += codePoint.length;
    }
    flush(text.size());
    return out;
}

// Spaces and tabs within a line, not line breaks, are trimmed before "true" and "false".
std::string_view trimmedWithinLine(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last) {
        const auto codePoint = platform::utf8CodePointAt(text, first);
        if (!platform::kUnicodeHorizontalSpace.contains(codePoint.value)) break;
        first += codePoint.length;
    }
    // Going backwards, the start of the code point must be found first, so the inner loop steps
    // over continuation bytes (10xxxxxx). For a trailing U+00A0, stored as C2 A0, it moves from A0
    // to C2 before decoding.
    while (last > first) {
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto codePoint = platform::utf8CodePointAt(text, start);
        if (!platform::kUnicodeHorizontalSpace.contains(codePoint.value)) break;
        last = start;
    }
    return text.substr(first, last - first);
}

}  // namespace

// The result points into `object` and lives no longer than it. A member that is present but null
// gives a pointer to a JSON null, not a null pointer.
const nlohmann::json* sceneMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The sign is taken off by hand because std::from_chars accepts no leading plus. A second sign is
// refused, since from_chars would itself take a minus and let "+-1" through.
std::optional<double> WESceneValues::parseNumber(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    double value = 0;
    auto format = std::chars_format::general;
    // from_chars expects hexadecimal digits without their prefix, so "-0x10" is read as 10 in base
    // 16 and negated to -16. A bare "0x" stays in the general format, where reading stops at the x
    // and the check of `end` refuses it.
    if (piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
        piece.remove_prefix(2);
        format = std::chars_format::hex;
        if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, format);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::string> WESceneValues::text(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return WEValue::numberText(value.get<double>());
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

std::optional<nlohmann::json> WESceneValues::resolve(const nlohmann::json* raw) const {
    if (raw == nullptr) return std::nullopt;
    if (!raw->is_object()) return *raw;
    const auto* valueEntry = sceneMember(*raw, "value");
    // Taken before the binding is looked at, because each failed lookup below returns it. A null
    // "value" counts as present and comes back as a JSON null.
    const std::optional<nlohmann::json> fallback =
        valueEntry == nullptr ? std::nullopt : std::optional<nlohmann::json>(*valueEntry);
    const auto* binding = sceneMember(*raw, "user");
    if (binding == nullptr) return fallback;
    if (binding->is_string()) {
        const auto found = user.find(binding->get<std::string>());
        return found == user.end() ? fallback : std::optional<nlohmann::json>(found->second.toJSON());
    }
    if (binding->is_object()) {
        const auto* name = sceneMember(*binding, "name");
        if (name == nullptr || !name->is_string()) return fallback;
        const auto found = user.find(name->get<std::string>());
        if (found == user.end()) return fallback;
        const auto* condition = sceneMember(*binding, "condition");
        // A user value always has a text, so a condition without one never matches.
        const std::optional<std::string> wanted = condition == nullptr ? std::nullopt : text(*condition);
        // Once the property is found the answer is a Boolean and the fall-back plays no part.
        // Texts are compared, not numbers: a property with the text "1" does not match the
        // condition "1.0".
        return nlohmann::json(wanted.has_value() && *wanted == found->second.text());
    }
    return fallback;
}

std::optional<std::vector<double>> WESceneValues::numbersOf(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    std::vector<double> out;
    if (value->is_boolean()) {
        out.push_back(value->get<bool>() ? 1 : 0);
    } else if (value->is_number()) {
        out.push_back(value->get<double>());
    } else if (value->is_string()) {
        out = numbersInText(value->get_ref<const std::string&>());
    } else {
        return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    // One infinite or NaN entry voids the whole list, whereas an unreadable word merely drops out:
    // "1 nan" gives nothing, "1 x" gives 1.
    for (double number : out) {
        if (!std::isfinite(number)) return std::nullopt;
    }
    return out;
}

std::optional<std::vector<double>> WESceneValues::numbers(const std::optional<nlohmann::json>& value) {
    return numbersOf(value ? &*value : nullptr);
}

std::optional<bool> WESceneValues::booleanOf(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (!value->is_string()) return std::nullopt;
    const std::string& textValue = value->get_ref<const std::string&>();
    const std::string lowered = platform::asciiLowercased(trimmedWithinLine(textValue));
    if (lowered == "true") return true;
    if (lowered == "false") return false;
    // Reads the original text, not the trimmed one, so " 1" has no Boolean value although
    // numbersOf finds a 1 in it.
    const auto number = parseNumber(textValue);
    if (!number) return std::nullopt;
    return *number != 0;
}

std::optional<std::vector<double>> WESceneValues::numbers(const nlohmann::json* raw) const {
    return numbers(resolve(raw));
}

std::optional<double> WESceneValues::number(const nlohmann::json* raw) const {
    const auto found = numbers(raw);
    if (!found) return std::nullopt;
    // numbersOf turns an empty list into nothing, so there is a first element here.
    return found->front();
}

std::optional<bool> WESceneValues::boolean(const nlohmann::json* raw) const {
    const auto resolved = resolve(raw);
    return booleanOf(resolved ? &*resolved : nullptr);
}

std::vector<double> WESceneValues::vector(const nlohmann::json* raw, std::size_t count, double fallback) const {
    const auto found = numbers(raw);
    if (!found) return std::vector<double>(count, fallback);
    // A single number fills all places, while two or more are not repeated: with count 3 and
    // fallback 9, "0.5" gives 0.5 three times and "1 2" gives 1, 2, 9.
    if (found->size() == 1) return std::vector<double>(count, found->front());
    std::vector<double> result(count, fallback);
    for (std::size_t i = 0; i < count && i < found->size(); ++i) result[i] = (*found)[i];
    return result;
}

}  // namespace vorlith
