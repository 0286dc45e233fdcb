#pragma once

#include "platform/base/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// Input that is not JSON, or JSON of the wrong shape. The description names the place
// (a JSON path such as `$.items[3].addedAt`, or line and column for syntax errors) and
// what was found there.
class JsonError : public Error {
public:
    JsonError(std::string path, const std::string& problem)
        : Error(path.empty() ? problem : path + ": " + problem), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Nesting deeper than this is refused when parsing, so hostile input cannot exhaust the
// stack of whatever walks the tree afterwards.
inline constexpr int kMaxJsonDepth = 256;

// A parsed JSON document. Owns the tree that its `JsonValue`s point into.
class JsonDocument {
public:
    // Throws `JsonError` for syntax errors, invalid UTF-8 and nesting beyond kMaxJsonDepth.
    static JsonDocument parse(std::string_view text);
    static JsonDocument parse(std::span<const std::uint8_t> bytes);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    class JsonValue root() const;
    const nlohmann::json& tree() const { return *tree_; }

private:
    explicit JsonDocument(std::unique_ptr<nlohmann::json> tree);
    std::unique_ptr<nlohmann::json> tree_;
};

// A read-only view of one value in a parsed document, with its path, for mapping a tree
// onto records with explicit checks. Every accessor checks the type strictly: a Boolean
// is never a number, a number never a Boolean, an integer must be integral and in range.
// A mismatch throws `JsonError` naming the path and what was found. Optional accessors
// treat an absent key as empty but a present key of the wrong type (null included) as an
// error. Keys that a mapping does not ask for are ignored.
class JsonValue {
public:
    JsonValue(const nlohmann::json& value, std::string path);

    const std::string& path() const { return path_; }

    bool isNull() const;
    bool isBool() const;
    bool isNumber() const;
    bool isString() const;
    bool isArray() const;
    bool isObject() const;
    // "null", "a Boolean", "a number", "a string", "an array" or "an object".
    std::string typeName() const;

    bool asBool() const;
    double asDouble() const;
    std::int64_t asInt64() const;
    int asInt() const;
    std::string asString() const;

    // Objects.
    bool has(std::string_view key) const;
    JsonValue operator[](std::string_view key) const;  // throws when missing or not an object
    std::optional<JsonValue> find(std::string_view key) const;
    std::vector<std::string> keys() const;  // in sorted order

    bool boolean(std::string_view key) const { return (*this)[key].asBool(); }
    double number(std::string_view key) const { return (*this)[key].asDouble(); }
    std::int64_t int64(std::string_view key) const { return (*this)[key].asInt64(); }
    int integer(std::string_view key) const { return (*this)[key].asInt(); }
    std::string string(std::string_view key) const { return (*this)[key].asString(); }

    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::optional<std::int64_t> optionalInt64(std::string_view key) const;
    std::optional<int> optionalInteger(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;

    // Arrays (also `elements()` of an object throws).
    std::size_t size() const;  // of an array or object
    JsonValue at(std::size_t index) const;
    std::vector<JsonValue> elements() const;

    // Throws a `JsonError` at this value's path with the given problem.
    [[noreturn]] void fail(const std::string& problem) const;

    const nlohmann::json& raw() const { return *value_; }

private:
    const nlohmann::json* value_;
    std::string path_;
};

}  // namespace vorlith::platform
