/*
 * Parses JSON into an nlohmann tree and gives typed access to it, with errors that say where the
 * problem lies. Text first passes a flat depth check and then the parser, whose errors are
 * reported by line and column. After that, `JsonValue` views walk the tree, each step extending a
 * path such as `$.items[2]`, which a failed type or range check reports. The views only point at
 * tree nodes, so they must not outlive the tree. `forEachJsonElement` avoids a full tree by
 * visiting the elements of a root array one at a time during the parse.
 */
#include "platform/json/Json.h"
#include "platform/json/JsonElements.h"

#include "platform/base/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace vorlith::platform {

namespace {

// A syntax error's message quotes what the parser last read; hostile input could make
// that arbitrarily long or not valid UTF-8, so the quoted part is bounded and cleaned.
constexpr std::size_t kMaxSyntaxDetailBytes = 160;

// Only the low four bits count, so a caller can pass a whole byte to get its second digit.
char hexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// Keeps well-formed UTF-8, writes stray bytes as \xNN and stops after about `maxBytes`.
std::string printableExcerpt(std::string_view text, std::size_t maxBytes) {
    std::string result;
    std::size_t index = 0;
    while (index < text.size()) {
        // The length is checked before each piece, so the result can run slightly over: at 159 of
        // 160 bytes a four-byte sequence is still added whole, and the ellipsis comes on top.
        if (result.size() >= maxBytes) {
            result += "…";
            break;
        }
        const std::size_t length = utf8SequenceLength(text, index);
        // No well-formed sequence starts here. Moving on by a single byte lets the next valid
        // character be recognised; a stray byte 255 becomes `\xFF`.
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[index]);
            result += "\\x";
            result += hexDigit(byte >> 4);
            result += hexDigit(byte);
            ++index;
        } else {
            result.append(text.substr(index, length));
            index += length;
        }
    }
    return result;
}

// "line L, column C" of a zero-based byte offset; columns count bytes from 1.
std::string describePosition(std::string_view text, std::size_t offset) {
    // An error at the end of the input may be reported past the last byte.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// Refuses nesting beyond kMaxJsonDepth before the parser builds anything, in one flat
// pass that counts brackets outside strings; returns the number of values in the root
// array (zero for any other root). Malformed input is left to the parser.
std::size_t checkNestingDepth(std::string_view text) {
    // `depth` counts open brackets without matching their kinds, so "[}" passes here and is left
    // for the parser to refuse. The other variables serve only the element count.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool rootIsArray = false;
    bool rootHasValue = false;
    std::size_t separators = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets and commas inside a string mean nothing. A backslash shields exactly one
        // character, so an escaped quote doesn't end the string, while a quote after two
        // backslashes does.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                if (depth == 1) rootHasValue = true;
                break;
            case '[':
            case '{':
                if (depth == 0 && c == '[') rootIsArray = true;
                if (depth == 1) rootHasValue = true;
                // Exactly `kMaxJsonDepth` levels are allowed. No path exists yet at this point, so
                // the error gives the position in the text instead.
                if (++depth > kMaxJsonDepth) {
                    throw JsonError({}, describePosition(text, i) + ": nesting deeper than " +
                                            std::to_string(kMaxJsonDepth) + " levels");
                }
                break;
            case ']':
            case '}':
                // Surplus closing brackets must not push the depth below zero, which would let
                // later nesting go deeper than the limit.
                if (depth > 0) --depth;
                break;
            case ',':
                // Commas in a root object are counted too, but the return below ignores them.
                if (depth == 1) ++separators;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r': break;
            default:
                // Any other character directly inside the root, such as a digit or the t of true,
                // shows that the root isn't empty.
                if (depth == 1) rootHasValue = true;
                break;
        }
    }
    // "[1,[2,3],4]" has two commas at depth 1 and so three elements; the inner comma is at depth
    // 2. "[]" has no value and gives 0. For malformed text the number is only an estimate: "[1,]"
    // gives 2 before the parser refuses it.
    return rootIsArray && rootHasValue ? separators + 1 : 0;
}

// The parser's own explanation without its prefix and position, which we give ourselves.
std::string syntaxDetail(const nlohmann::json::parse_error& error) {
    std::string_view message = error.what();
    const std::size_t start = message.find("parse error");
    if (start != std::string_view::npos) {
        const std::size_t separator = message.find(": ", start);
        if (separator != std::string_view::npos) message.remove_prefix(separator + 2);
    }
    return printableExcerpt(message, kMaxSyntaxDetailBytes);
}

// Only ASCII letters, digits and underscores count, with no digit in front: "a1" can follow a dot
// in a path, while "1a" and the empty key need brackets and quotes.
bool isIdentifier(std::string_view key) {
    if (key.empty()) return false;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!isLetter(key.front())) return false;
    for (const char c : key) {
        if (!isLetter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A key as a quoted string for paths and messages.
std::string quoted(std::string_view key) {
    std::string result = "\"";
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20) {
            result += "\\u00";
            result += hexDigit(byte >> 4);
            result += hexDigit(byte);
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

template <typename Number>
std::string numberText(Number number) {
    // Enough for any 64-bit integer and for the shortest exact form of a double, so the conversion
    // can't run out of room. `to_chars` writes no terminator; the end comes from `result.ptr`.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

std::string describeNumber(const nlohmann::json& value) {
    // Unsigned must be asked first, because `is_number_integer` is also true for unsigned numbers,
    // and reading 2^64 - 1 as signed would print -1.
    if (value.is_number_unsigned()) return numberText(value.get<std::uint64_t>());
    if (value.is_number_integer()) return numberText(value.get<std::int64_t>());
    return numberText(value.get<double>());
}

std::string rangeProblem(std::int64_t low, std::int64_t high, const std::string& found) {
    return "expected an integer between " + numberText(low) + " and " + numberText(high) + ", found " + found;
}

// Runs the parser, turning its errors into ours.
template <typename Parse>
auto parsed(std::string_view text, const Parse& parse) {
    // `parse_error` derives from `exception`, so it has to be caught first to keep its position.
    // The second handler takes the library's other errors, which carry no offset.
    try {
        return parse();
    } catch (const nlohmann::json::parse_error& error) {
        // The library counts bytes from 1, while `describePosition` expects an offset from 0. A
        // count of 0 would wrap around if reduced, so it stays 0.
        const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
        throw JsonError({}, describePosition(text, offset) + ": " + syntaxDetail(error));
    } catch (const nlohmann::json::exception& error) {
        throw JsonError({}, printableExcerpt(error.what(), kMaxSyntaxDetailBytes));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// JsonDocument

JsonDocument::JsonDocument(std::unique_ptr<nlohmann::json> tree) : tree_(std::move(tree)) {}
// Moving hands over the pointer and leaves the tree where it is on the heap, so views taken
// earlier remain valid. The document moved from holds no tree, and `root` must not be called on
// it.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonDocument JsonDocument::parse(std::string_view text) {
    // Called only for its exception; the element count isn't needed here.
    checkNestingDepth(text);
    // The parser validates UTF-8 inside strings (bytes outside strings are syntax errors
    // anyway), refuses unpaired surrogate escapes and rejects trailing input.
    return parsed(text, [&] {
        return JsonDocument(std::make_unique<nlohmann::json>(nlohmann::json::parse(text.begin(), text.end())));
    });
}

void forEachJsonElement(std::span<const std::uint8_t> bytes, const std::function<void(std::size_t)>& count,
                        const std::function<void(const JsonValue&)>& visit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Called once, before any element is visited and before the syntax is checked, so the number
    // suits reserving memory but doesn't promise that many visits.
    count(checkNestingDepth(text));
    std::size_t index = 0;
    const auto onEvent = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using Event = nlohmann::json::parse_event_t;
        // The parser calls this at the start and end of containers and after each plain value,
        // with the root at depth 0 and its elements at depth 1.
        if (depth == 0) {
            // The root: only an array is read; anything else is refused as soon as it starts.
            if (event == Event::object_start) throw JsonError("$", "expected an array, found an object");
            if (event == Event::value)
                throw JsonError("$", "expected an array, found " + JsonValue(value, "$").typeName());
            return true;
        }
        // An element of the root is complete: mapped now, then dropped from the tree.
        if (depth == 1 && (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            // The view refers to a value the parser is about to drop, so `visit` must copy out
            // what it needs and not keep the `JsonValue`.
            visit(JsonValue(value, "$[" + std::to_string(index) + "]"));
            ++index;
            // False tells the parser to discard the element, so memory use follows the largest
            // element and not the whole array.
            return false;
        }
        // Deeper values are kept, so that an element is whole by the time it is visited.
        return true;
    };
    // The remaining tree is ignored, since the work was done in the callback. A syntax error late
    // in the text is thrown after earlier elements were already visited, so a caller must be ready
    // to drop what it gathered.
    parsed(text, [&] { return nlohmann::json::parse(text.begin(), text.end(), onEvent); });
}

JsonDocument JsonDocument::parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// "$" stands for the root, and every path in a message starts from it.
JsonValue JsonDocument::root() const { return JsonValue(*tree_, "$"); }

// ---------------------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue(const nlohmann::json& value, std::string path) : value_(&value), path_(std::move(path)) {}

bool JsonValue::isNull() const { return value_->is_null(); }
bool JsonValue::isBool() const { return value_->is_boolean(); }
bool JsonValue::isNumber() const { return value_->is_number(); }
bool JsonValue::isString() const { return value_->is_string(); }
bool JsonValue::isArray() const { return value_->is_array(); }
bool JsonValue::isObject() const { return value_->is_object(); }

std::string JsonValue::typeName() const {
    switch (value_->type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a Boolean";
        // Integers and reals share one name, so a check that tells them apart has to add the
        // number itself to its message.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::binary: return "binary data";
        case nlohmann::json::value_t::discarded: break;
    }
    return "nothing";
}

// Never returns. The accessors rely on this: they call it when a check fails and then read the
// value without another test.
void JsonValue::fail(const std::string& problem) const { throw JsonError(path_, problem); }

bool JsonValue::asBool() const {
    if (!value_->is_boolean()) fail("expected a Boolean, found " + typeName());
    return value_->get<bool>();
}

double JsonValue::asDouble() const {
    if (!value_->is_number()) fail("expected a number, found " + typeName());
    // Integers are accepted as well; those beyond 2^53 may be rounded to the nearest double.
    return value_->get<double>();
}

namespace {

// An integral number within [low, high]: integers as they are, reals only when they have
// no fraction, so "1.0" is 1 but "1.5" and "1e300" are refused.
std::int64_t checkedInteger(const JsonValue& value, std::int64_t low, std::int64_t high) {
    const nlohmann::json& raw = value.raw();
    if (!raw.is_number()) value.fail("expected an integer, found " + value.typeName());
    if (raw.is_number_unsigned()) {
        const auto number = raw.get<std::uint64_t>();
        // Only the upper bound needs testing, because both callers pass a negative `low`. `high`
        // is compared as unsigned, so it must not be negative itself.
        if (number > static_cast<std::uint64_t>(high)) value.fail(rangeProblem(low, high, describeNumber(raw)));
        return static_cast<std::int64_t>(number);
    }
    // Unsigned numbers have already returned, so the value here is held as signed and both bounds
    // matter.
    if (raw.is_number_integer()) {
        const auto number = raw.get<std::int64_t>();
        if (number < low || number > high) value.fail(rangeProblem(low, high, describeNumber(raw)));
        return number;
    }
    const double number = raw.get<double>();
    // 1.5 stops here. 1e300 has no fraction and passes, to be refused by the range check below.
    if (std::trunc(number) != number) value.fail("expected an integer, found " + describeNumber(raw));
    // Both bounds are powers of two or one less, so `high + 1` is exact as a double
    // even where `high` itself is not.
    if (number < static_cast<double>(low) || number >= static_cast<double>(high) + 1.0) {
        value.fail(rangeProblem(low, high, describeNumber(raw)));
    }
    // Converting a double outside the target's range is undefined, so this must stay behind the
    // range check. For the 64-bit limits that check refuses 2^63 itself, the first value that no
    // longer fits.
    return static_cast<std::int64_t>(number);
}

}  // namespace

std::int64_t JsonValue::asInt64() const {
    return checkedInteger(*this, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

int JsonValue::asInt() const {
    // The bounds are those of `int`, so the narrowing loses nothing.
    return static_cast<int>(checkedInteger(*this, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string JsonValue::asString() const {
    if (!value_->is_string()) fail("expected a string, found " + typeName());
    return value_->get<std::string>();
}

namespace {

std::string childPath(const std::string& parent, std::string_view key) {
    // The key "name" under the root gives `$.name`, and "a b" gives `$["a b"]`.
    if (isIdentifier(key)) return parent + "." + std::string(key);
    return parent + "[" + quoted(key) + "]";
}

}  // namespace

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
    if (!value_->is_object()) fail("expected an object, found " + typeName());
    const auto& object = value_->get_ref<const nlohmann::json::object_t&>();
    const auto found = object.find(key);
    // Only an absent key gives nothing. A key whose value is null is found and comes back as a
    // view of that null.
    if (found == object.end()) return std::nullopt;
    return JsonValue(found->second, childPath(path_, key));
}

// Like `find`, this throws when the value isn't an object, instead of answering false.
bool JsonValue::has(std::string_view key) const { return find(key).has_value(); }

JsonValue JsonValue::operator[](std::string_view key) const {
    auto child = find(key);
    // `fail` throws, so the dereference below is reached only with a child present.
    if (!child) fail("missing key " + quoted(key));
    return std::move(*child);
}

std::vector<std::string> JsonValue::keys() const {
    if (!value_->is_object()) fail("expected an object, found " + typeName());
    std::vector<std::string> result;
    result.reserve(value_->size());
    // The object map is ordered by std::less<std::string>, which compares bytes unsigned.
    for (const auto& [key, child] : value_->items()) result.push_back(key);
    return result;
}

// Nothing means that the key is absent. A value of the wrong type throws, and so does an explicit
// null; the other optional readers below behave alike.
std::optional<bool> JsonValue::optionalBoolean(std::string_view key) const {
    const auto child = find(key);
    if (!child) return std::nullopt;
    return child->asBool();
}

std::optional<double> JsonValue::optionalNumber(std::string_view key) const {
    const auto child = find(key);
    if (!child) return std::nullopt;
    return child->asDouble();
}

std::optional<std::int64_t> JsonValue::optionalInt64(std::string_view key) const {
    const auto child = find(key);
    if (!child) return std::nullopt;
    return child->asInt64();
}

std::optional<int> JsonValue::optionalInteger(std::string_view key) const {
    const auto child = find(key);
    if (!child) return std::nullopt;
    // A number too large for `int` throws with its path and is not treated as absent.
    return child->asInt();
}

std::optional<std::string> JsonValue::optionalString(std::string_view key) const {
    const auto child = find(key);
    if (!child) return std::nullopt;
    return child->asString();
}

std::size_t JsonValue::size() const {
    // The library reports size 1 for plain values and 0 for null, which would pass for real
    // lengths without this check.
    if (!value_->is_array() && !value_->is_object()) fail("expected an array or an object, found " + typeName());
    return value_->size();
}

JsonValue JsonValue::at(std::size_t index) const {
    if (!value_->is_array()) fail("expected an array, found " + typeName());
    // The library's constant `operator[]` doesn't check array bounds, so the index has to be
    // tested here first.
    if (index >= value_->size()) {
        fail("expected an element at index " + std::to_string(index) + ", found " + std::to_string(value_->size()) +
             " elements");
    }
    return JsonValue((*value_)[index], path_ + "[" + std::to_string(index) + "]");
}

std::vector<JsonValue> JsonValue::elements() const {
    if (!value_->is_array()) fail("expected an array, found " + typeName());
    std::vector<JsonValue> result;
    result.reserve(value_->size());
    for (std::size_t index = 0; index < value_->size(); ++index) {
        // Each view carries its own path, so an error found later in one element still names its
        // index.
        result.emplace_back((*value_)[index], path_ + "[" + std::to_string(index) + "]");
    }
    return result;
}

}  // namespace vorlith::platform
