/*
 * Reads a definition's settings as number lists or Booleans in two steps. First a setting bound to
 * a user property is replaced by the value in force, its fallback, or the outcome of a condition;
 * then the resulting JSON is read as a literal. Both readers share one strict parser for a single
 * number, and both give nothing, rather than a default, when the value has no such reading.
 */
#include "core/particles/WEParticleValues.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string_view>

namespace vorlith {
namespace {

// One piece of a number text, as C's strtod reads it in the C locale: an optional sign,
// a decimal or hexadecimal number, or the words inf, infinity and nan; the whole piece
// must be consumed.
std::optional<double> parseNumberPiece(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // The sign is taken off by hand because from_chars refuses a leading plus. A second sign must
    // be refused here, or "--1" would lose one minus above, parse as -1 and come out as 1.
    if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    double value = 0;
    auto format = std::chars_format::general;
    // In hex format from_chars expects no 0x prefix, so it is cut off. A bare "0x" is too short
    // for this branch: it is read as a decimal 0 with "x" left over, and is refused below.
    if (piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
        piece.remove_prefix(2);
        format = std::chars_format::hex;
        // Without this check "0x-1" would be accepted, since from_chars takes a minus itself.
        if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, format);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return negative ? -value : value;
}

// Cuts the text at commas and Unicode white space and keeps the pieces that are numbers, in order.
// A piece that is not one is dropped without failing the rest: "1 x 2" gives 1 and 2.
std::vector<double> numbersInText(std::string_view text) {
    std::vector<double> out;
    std::size_t start = 0;
    std::size_t index = 0;
    const auto flush = [&](std::size_t end) {
        // Neighbouring separators, as in "2,, 3", leave an empty piece that counts for nothing.
        if (end > start) {
            if (auto number = parseNumberPiece(text.substr(start, end - start))) out.push_back(*number);
        }
    };
    while (index < text.size()) {
        const auto codePoint = platform::utf8CodePointAt(text, index);
        if (codePoint.value == U',' || platform::kUnicodeWhiteSpace.contains(codePoint.value)) {
            flush(index);
            // The next piece starts after the whole code point, so no bytes of a multi-byte space
            // end up in it.
            start = index + codePoint.length;
        }
        index += codePoint.length;
    }
    // The last piece has no separator behind it to flush it.
    flush(text.size());
    return out;
}

}  // namespace

// Gives the text form that conditions are compared in; null, arrays and objects have none.
std::optional<std::string> WEParticlePropertyValues::text(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return WEValue::numberText(value.get<double>());
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

// Only one step is resolved: a fallback that is itself an object is returned as it stands, and the
// readers then refuse it. A plain literal passes through unchanged, and an object without "user"
// stands for its "value".
std::optional<nlohmann::json> WEParticlePropertyValues::resolve(const nlohmann::json* raw) const {
    if (raw == nullptr) return std::nullopt;
    if (!raw->is_object()) return *raw;
    const auto valueEntry = raw->find("value");
    const std::optional<nlohmann::json> fallback =
        valueEntry == raw->end() ? std::nullopt : std::optional<nlohmann::json>(*valueEntry);
    const auto binding = raw->find("user");
    if (binding == raw->end()) return fallback;
    if (binding->is_string()) {
        const auto found = user_.find(binding->get<std::string>());
        return found == user_.end() ? fallback : std::optional<nlohmann::json>(found->second.toJSON());
    }
    if (binding->is_object()) {
        const auto name = binding->find("name");
        if (name == binding->end() || !name->is_string()) return fallback;
        const auto found = user_.find(name->get<std::string>());
        if (found == user_.end()) return fallback;
        const auto condition = binding->find("condition");
        const std::optional<std::string> wanted = condition == binding->end() ? std::nullopt : text(*condition);
        // A binding with a condition yields a Boolean, not the property's own value. The
        // comparison is between texts, so for a property whose text is "1" the condition "1.0"
        // gives false. A condition that is absent or has no text form gives false as well; the
        // fallback serves only when the property is unknown.
        return nlohmann::json(wanted.has_value() && *wanted == found->second.text());
    }
    return fallback;
}

std::optional<std::vector<double>> WEParticlePropertyValues::numbersOf(const nlohmann::json* value) {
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
    for (double number : out) {
        // One infinite or NaN entry rejects the whole list, unlike an unreadable piece, which is
        // merely left out: "1 nan" gives nothing, "1 x" gives 1.
        if (!std::isfinite(number)) return std::nullopt;
    }
    return out;
}

std::optional<bool> WEParticlePropertyValues::booleanOf(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (!value->is_string()) return std::nullopt;
    const std::string& textValue = value->get_ref<const std::string&>();
    // Trimmed of spaces within a line only: a line break is not trimmed.
    std::size_t first = 0;
    std::size_t last = textValue.size();
    while (first < last) {
        const auto codePoint = platform::utf8CodePointAt(textValue, first);
        if (!platform::kUnicodeHorizontalSpace.contains(codePoint.value)) break;
        first += codePoint.length;
    }
    while (last > first) {
        // Walks back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last
        // character. A no-break space is C2 A0: from A0 the loop steps to C2, and the pair is
        // tested and removed together.
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(textValue[start]) & 0xC0) == 0x80) --start;
        const auto codePoint = platform::utf8CodePointAt(textValue, start);
        if (!platform::kUnicodeHorizontalSpace.contains(codePoint.value)) break;
        last = start;
    }
    const std::string lowered = platform::asciiLowercased(std::string_view(textValue).substr(first, last - first));
    if (lowered == "true") return true;
    if (lowered == "false") return false;
    // The untrimmed text is parsed here, so " TRUE " is true but " 1" gives nothing.
    const auto number = parseNumberPiece(textValue);
    if (!number) return std::nullopt;
    return *number != 0;
}

std::optional<std::vector<double>> WEParticlePropertyValues::numbers(const nlohmann::json* raw) const {
    const auto resolved = resolve(raw);
    // `resolved` owns the JSON that the pointer refers to, so it has to stay alive through the
    // call.
    return numbersOf(resolved ? &*resolved : nullptr);
}

std::optional<bool> WEParticlePropertyValues::boolean(const nlohmann::json* raw) const {
    const auto resolved = resolve(raw);
    return booleanOf(resolved ? &*resolved : nullptr);
}

}  // namespace vorlith
