/*
 * Turns the project.json of a wallpaper folder into a WEProject and writes property values back
 * out as JSON. `load` finds and reads the file, then `decode` parses it, hands each property
 * object to `property` and sorts the results. The small readers at the top accept loosely typed
 * JSON, such as numbers given as strings, and return nothing for what they cannot use. A bad
 * property is therefore dropped alone, while an unreadable file or a root that is no object gives
 * no project at all. No state is shared between calls.
 */
#include "core/we/WEProject.h"

#include "core/we/ConfinedPath.h"
#include "core/we/WEFormatError.h"
#include "core/we/WEJSON.h"
#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "platform/files/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vorlith {

namespace {

using nlohmann::json;

// Splits at every white-space character and at `extra`, dropping empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view text, char extra) {
    // `start` marks the beginning of the current piece and `index` the code point being looked at.
    // In "1, 0.5 0" the space after the comma finds `index` equal to `start`, so no empty piece is
    // added and the result is "1", "0.5", "0". The pieces are views into `text` and must not
    // outlive it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [c, length] = platform::utf8CodePointAt(text, index);
        // `extra` is compared with a whole code point, so it can only be an ASCII character.
        if (c == static_cast<unsigned char>(extra) || platform::kUnicodeWhiteSpace.contains(c)) {
            if (index > start) pieces.push_back(text.substr(start, index - start));
            start = index + length;
        }
        index += length;
    }
    // The last piece has no separator after it and is added here.
    if (index > start) pieces.push_back(text.substr(start));
    return pieces;
}

// A whole floating-point literal: optional sign, decimal digits with optional fraction and
// exponent, or the hexadecimal form. Infinity and NaN texts are no literals here.
std::optional<double> floatLiteral(std::string_view text) {
    // The sign and the "0x" prefix are removed by hand because std::from_chars accepts neither a
    // leading plus nor the prefix. "+0x1.8p1" is thus read as "1.8p1" in hexadecimal form and
    // gives 3.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::chars_format format = std::chars_format::general;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
        // std::from_chars would accept a minus here, so "0x-1" has to be refused first.
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    } else if (!(text.front() >= '0' && text.front() <= '9') && text.front() != '.') {
        // Refuses "inf" and "nan", which std::from_chars would accept, and also a second sign as
        // in "+-1".
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    // The whole text must be used up, so "12px" is refused, and so is "1e999" for being out of
    // range. The finite check still matters for "0xinf", whose "inf" gets past the check of the
    // first character.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Null means that the name is absent; a member holding JSON null gives a pointer to that null
// value. The pointer refers into `object` and is valid only as long as it is.
const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Arrays, objects and JSON null give nothing. Integers become doubles too, so those beyond 2^53
// may lose their last digits.
std::optional<WEValue> scalar(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return WEValue::boolean(value->get<bool>());
    if (value->is_number()) {
        const double number = value->get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return WEValue::number(number);
    }
    if (value->is_string()) return WEValue::string(value->get<std::string>());
    return std::nullopt;
}

// Strings count as numbers when the whole text is a literal, so " 5 " gives 5. Booleans are not
// converted: true gives nothing, and the caller's fallback applies.
std::optional<double> number(const json* value) {
    const auto read = scalar(value);
    if (!read) return std::nullopt;
    if (read->isNumber()) return read->asNumber();
    if (read->isString()) return floatLiteral(platform::trimmed(read->asString(), platform::kSpacesAndTabs));
    return std::nullopt;
}

// A number is true unless it is zero, but a string must spell true or false, in any letter case.
// The string "1" gives nothing.
std::optional<bool> boolean(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        const std::string text = platform::asciiLowercased(
            platform::trimmed(value->get_ref<const std::string&>(), platform::kSpacesAndTabs));
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return std::nullopt;
}

// Text made up only of white space counts as absent, so callers need no separate check for blank
// values.
std::optional<std::string> nonEmptyString(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string_view trimmed =
        platform::trimmed(value->get_ref<const std::string&>(), platform::kUnicodeWhiteSpace);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// "%g": six significant digits without trailing zeros.
std::string shortNumber(double value) {
    // Six significant digits with sign, point and exponent take at most 13 characters, as in
    // "-1.23457e-308", so the conversion cannot run out of room. std::to_chars ignores the locale,
    // which keeps the decimal point a dot.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// Normalises three numbers, separated by white space or commas, to text with components from 0 to
// 1. One component above 1.001 makes all three count as bytes: "255,128,0" becomes "1 0.501961 0",
// while "1 0.5 0" stays as it is. A value such as 1.0005 does not switch the scale and is only cut
// to 1.
std::optional<std::string> color(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto pieces = splitAtWhitespace(value->get_ref<const std::string&>(), ',');
    if (pieces.size() != 3) return std::nullopt;
    double components[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const auto component = floatLiteral(pieces[i]);
        if (!component) return std::nullopt;
        components[i] = *component;
    }
    const bool bytes = std::any_of(std::begin(components), std::end(components), [](double c) { return c > 1.001; });
    std::string text;
    for (double component : components) {
        if (bytes) component /= 255;
        // Testing for `<= 0` also turns a negative zero into plain 0, which would otherwise be
        // written as "-0".
        component = component <= 0 ? 0.0 : std::min(component, 1.0);
        if (!text.empty()) text += ' ';
        text += shortNumber(component);
    }
    return text;
}

// Equal values win over equal texts, so the second loop runs only when no option matches in type
// and value. It then returns the option's own value, which gives the default the type used in the
// list. A value that matches no option is kept unchanged.
WEValue matchingOption(const WEValue& value, const std::vector<WEProperty::Option>& options) {
    for (const auto& option : options) {
        if (option.value == value) return value;
    }
    const std::string text = value.text();
    for (const auto& option : options) {
        if (option.value.text() == text) return option.value;
    }
    return value;
}

// Half away from zero; the unordered position when absent or beyond 64 bits.
std::int64_t order(const json* value) {
    const auto read = number(value);
    if (!read) return WEProperty::unorderedPosition;
    const double rounded = std::round(*read);
    // The upper bound is 2^63, which a double holds exactly, unlike the largest 64-bit integer. It
    // must be excluded because converting it to std::int64_t would be undefined.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return WEProperty::unorderedPosition;
    return static_cast<std::int64_t>(rounded);
}

// Fills in the given property and returns a copy. Missing bounds become 0 and 100, equal bounds
// are allowed, and a maximum below the minimum drops the property.
std::optional<WEProperty> slider(const json& object, const json* value, WEProperty& property) {
    const double min = number(member(object, "min")).value_or(0);
    const double max = number(member(object, "max")).value_or(100);
    if (max < min) return std::nullopt;
    double precision = number(member(object, "precision")).value_or(2);
    if (precision <= 0) precision = 0;
    if (precision > 6) precision = 6;
    // The fallback step is 1 unless `fraction` is true. Then it follows the precision, which is
    // held between 0 and 6: the default of 2 gives 1 / 10^2 = 0.01.
    const double fallbackStep =
        boolean(member(object, "fraction")).value_or(false) ? 1 / std::pow(10.0, std::round(precision)) : 1;
    const auto step = number(member(object, "step"));
    // A step that is missing, zero or negative is replaced by the fallback, so the stored step is
    // always above zero.
    property.kind = WEProperty::Slider{min, max, step && *step > 0 ? *step : fallbackStep};
    // A missing or unreadable value starts at the minimum. A given one is stored as read, without
    // being limited to the bounds.
    property.defaultValue = WEValue::number(number(value).value_or(min));
    return property;
}

// Options without a scalar value are skipped, and a combo left with none is dropped. This also
// ensures that `options.front()` exists when the default is chosen.
std::optional<WEProperty> combo(const json& object, const json* value, WEProperty& property) {
    std::vector<WEProperty::Option> options;
    const json* list = member(object, "options");
    if (list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            if (!element.is_object()) continue;
            const auto optionValue = scalar(member(element, "value"));
            if (!optionValue) continue;
            const json* label = member(element, "label");
            // Without a string label, the value's own text is shown.
            options.push_back({label != nullptr && label->is_string() ? label->get<std::string>() : optionValue->text(),
                               *optionValue});
        }
    }
    if (options.empty()) return std::nullopt;
    const auto given = scalar(value);
    // The default has to be picked before the options are moved into the property on the next
    // statement.
    property.defaultValue = given ? matchingOption(*given, options) : options.front().value;
    property.kind = WEProperty::Combo{std::move(options)};
    return property;
}

// Reads the parts common to all types and then branches on the lower-cased type name. Nothing is
// returned for an object without a string type, for a color that does not parse, or when `slider`
// or `combo` refuses.
std::optional<WEProperty> property(const std::string& key, const json& object) {
    const json* type = member(object, "type");
    if (object.empty() || type == nullptr || !type->is_string()) return std::nullopt;
    const std::string t = platform::asciiLowercased(type->get_ref<const std::string&>());
    const json* value = member(object, "value");

    WEProperty result;
    result.id = key;
    const json* text = member(object, "text");
    result.text = text != nullptr && text->is_string() ? text->get<std::string>() : "";
    result.order = order(member(object, "order"));

    if (t == "slider") return slider(object, value, result);
    if (t == "combo") return combo(object, value, result);
    if (t == "color") {
        auto parsed = color(value);
        if (!parsed) return std::nullopt;
        result.kind = WEProperty::Color{};
        result.defaultValue = WEValue::string(std::move(*parsed));
    } else if (t == "bool") {
        result.kind = WEProperty::Bool{};
        result.defaultValue = WEValue::boolean(boolean(value).value_or(false));
    } else if (t == "textinput") {
        // Numbers and booleans are accepted as well and stored as their text, so the default is a
        // string in every case.
        const auto given = scalar(value);
        result.kind = WEProperty::TextInput{};
        result.defaultValue = WEValue::string(given ? given->text() : "");
    } else if (t == "text") {
        result.kind = WEProperty::Label{};
        result.defaultValue = WEValue::string("");
    } else {
        // An unknown type is kept under its lower-cased name together with any scalar value,
        // instead of being dropped.
        result.kind = WEProperty::Unsupported{t};
        result.defaultValue = scalar(value).value_or(WEValue::string(""));
    }
    return result;
}

// The name to read: an exact "project.json", else the first in byte order whose lower-cased
// form is "project.json".
std::optional<std::filesystem::path> projectFile(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator iterator(folder, error);
    if (error) return std::nullopt;
    std::optional<std::string> best;
    // The error-code form of `increment` turns the iterator into the end iterator on failure, so
    // the loop stops. The check after it then discards even a match already found, because the
    // listing was incomplete.
    for (; iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
        std::string name = iterator->path().filename().string();
        if (name == "project.json") return folder / name;
        // The order of directory entries is unspecified, so taking the smallest name keeps the
        // choice stable: "PROJECT.JSON" comes before "Project.json".
        if (platform::asciiLowercased(name) == "project.json" && (!best || name < *best)) best = std::move(name);
    }
    if (error) return std::nullopt;
    if (!best) return std::nullopt;
    return folder / *best;
}

void appendJSONString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : platform::repairUtf8(text)) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters. The unsigned copy prevents this, and UTF-8 sequences are written
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

// These names are also what `weProjectKindFromString` compares with, so changing one changes which
// type texts are recognised.
std::string_view toString(WEProject::Kind kind) {
    switch (kind) {
        case WEProject::Kind::video: return "video";
        case WEProject::Kind::web: return "web";
        case WEProject::Kind::scene: return "scene";
        case WEProject::Kind::application: return "application";
        case WEProject::Kind::unknown: return "unknown";
    }
    return "unknown";
}

// Letter case must match, so `decode` lower-cases the type first. A new kind has to be added to
// this list as well as to `toString`.
std::optional<WEProject::Kind> weProjectKindFromString(std::string_view text) {
    for (const auto kind : {WEProject::Kind::video, WEProject::Kind::web, WEProject::Kind::scene,
                            WEProject::Kind::application, WEProject::Kind::unknown}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

// A missing folder, no matching file and a failed read all give the same empty result, without an
// exception for the read errors caught here.
std::optional<WEProject> WEProject::load(const std::filesystem::path& folder) {
    const auto path = projectFile(folder);
    if (!path) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        // Refuses FIFOs, devices (a link to /dev/zero) and oversized files.
        bytes = platform::readFile(*path, maximumFileSize);
    } catch (const Error&) {
        return std::nullopt;
    }
    return decode(bytes);
}

std::optional<WEProject> WEProject::decode(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> content(bytes);
    // Skips a UTF-8 byte order mark, so the parser sees the JSON text from its first character.
    if (content.size() >= 3 && content[0] == 0xEF && content[1] == 0xBB && content[2] == 0xBF)
        content = content.subspan(3);
    const auto root = WEJSON::object(content, WEJSON::Options::none);
    if (!root || !root->is_object()) return std::nullopt;

    WEProject project;
    const json* general = member(*root, "general");
    const json* properties = general != nullptr && general->is_object() ? member(*general, "properties") : nullptr;
    if (properties != nullptr && properties->is_object()) {
        for (const auto& [key, object] : properties->items()) {
            if (!object.is_object()) continue;
            if (auto read = property(key, object)) project.properties.push_back(std::move(*read));
        }
    }
    // Ties are broken by id. Ids come from the keys of one JSON object and are therefore unique,
    // so the result is fully determined although std::sort is not stable.
    std::sort(project.properties.begin(), project.properties.end(), [](const WEProperty& a, const WEProperty& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });

    // The type text is kept as written apart from trimming, even when it names no known kind and
    // `kind` becomes unknown. Without a type, `kind` keeps its initial value.
    project.typeName = nonEmptyString(member(*root, "type"));
    if (project.typeName) {
        project.kind = weProjectKindFromString(platform::asciiLowercased(*project.typeName)).value_or(Kind::unknown);
    }
    project.title = nonEmptyString(member(*root, "title"));
    project.file = nonEmptyString(member(*root, "file"));
    project.preview = nonEmptyString(member(*root, "preview"));
    project.workshopID = parseWorkshopID(member(*root, "workshopid"));
    return project;
}

// The path comes from the project's JSON, so it goes through `confinedPath` instead of being
// joined to the folder directly.
std::optional<std::filesystem::path> WEProject::entryFile(const std::filesystem::path& folder) const {
    if (!file) return std::nullopt;
    return confinedPath(folder, *file);
}

std::optional<std::filesystem::path> WEProject::previewFile(const std::filesystem::path& folder) const {
    if (!preview) return std::nullopt;
    return confinedPath(folder, *preview);
}

// Brings numbers and strings to one form, a text of 1 to 20 decimal digits. Negative numbers and
// fractions fail the digit check because of their sign or point. The result stays text, so leading
// zeros in a string are kept.
std::optional<std::string> WEProject::parseWorkshopID(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    std::string text;
    // Unsigned has to be tested first, since is_number_integer is also true for unsigned values.
    // Those from 2^63 up would turn negative when read as std::int64_t and then be refused.
    if (value->is_number_unsigned()) {
        text = std::to_string(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
        text = std::to_string(value->get<std::int64_t>());
    } else if (value->is_number()) {
        text = WEValue::numberText(value->get<double>());
    } else if (value->is_string()) {
        auto trimmed = nonEmptyString(value);
        if (!trimmed) return std::nullopt;
        text = std::move(*trimmed);
    } else {
        return std::nullopt;
    }
    // The largest unsigned 64-bit number, 18446744073709551615, has exactly 20 digits.
    if (text.empty() || text.size() > 20) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return text;
}

// Writes each value as an object of its own, such as {"tint":{"value":"1 0 0"}}. The map is sorted
// by key, so equal input gives equal text.
std::string WEProject::userPropertiesJSON(const std::map<std::string, WEValue>& values) {
    std::string out = "{";
    for (const auto& [key, value] : values) {
        // JSON has no form for infinity or NaN. One such number gives up the whole output,
        // including the properties already written.
        if (value.isNumber() && !std::isfinite(value.asNumber())) return "{}";
        // More than the opening brace means that a property has been written before this one.
        if (out.size() > 1) out += ',';
        appendJSONString(out, key);
        out += ":{\"value\":";
        if (value.isString()) {
            appendJSONString(out, value.asString());
        } else {
            // Numbers and booleans go out without quotes, so their text has to be a valid JSON
            // literal.
            out += value.text();
        }
        out += '}';
    }
    out += '}';
    return out;
}

}  // namespace vorlith
