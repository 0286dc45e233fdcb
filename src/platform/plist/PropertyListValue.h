#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorlith::platform {

// An instant as property lists keep it: microseconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
    std::int64_t microseconds = 0;

    static PlistDate fromTimePoint(std::chrono::system_clock::time_point instant);
    std::chrono::system_clock::time_point toTimePoint() const;

    friend auto operator<=>(const PlistDate&, const PlistDate&) = default;
};

// A keyed-archive object reference; its own kind, never a number.
struct PlistUid {
    std::uint64_t value = 0;
    friend bool operator==(const PlistUid&, const PlistUid&) = default;
};

// One property-list value: the tree that the reader produces and the writer takes. Every
// part of the program that handles property lists works on this type; libplist stays
// behind platform/plist/PropertyList.h.
//
// Integers are signed 64-bit, the width binary property lists store; `==` is the strict
// structural equality (an integer never equals a real), which round-trip tests want. The
// store's looser comparison lives with the store.
class PropertyListValue {
public:
    using Dictionary = std::map<std::string, PropertyListValue>;
    using Array = std::vector<PropertyListValue>;
    using Data = std::vector<std::uint8_t>;

    enum class Kind { dictionary, array, string, data, date, integer, real, boolean, uid };

    PropertyListValue() : value_(Dictionary{}) {}
    PropertyListValue(Dictionary dictionary) : value_(std::move(dictionary)) {}  // NOLINT: implicit by design
    PropertyListValue(Array array) : value_(std::move(array)) {}                 // NOLINT: implicit by design

    static PropertyListValue ofString(std::string text) { return PropertyListValue(Variant(std::move(text))); }
    static PropertyListValue ofData(Data bytes) { return PropertyListValue(Variant(std::move(bytes))); }
    static PropertyListValue ofDate(PlistDate instant) { return PropertyListValue(Variant(instant)); }
    static PropertyListValue ofInteger(std::int64_t number) { return PropertyListValue(Variant(number)); }
    static PropertyListValue ofReal(double number) { return PropertyListValue(Variant(number)); }
    static PropertyListValue ofBoolean(bool truth) { return PropertyListValue(Variant(truth)); }
    static PropertyListValue ofUid(PlistUid reference) { return PropertyListValue(Variant(reference)); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // Each accessor gives the content when the value is of that kind, else null, so that
    // "a value of the wrong kind counts as missing" reads as one test.
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Data* data() const { return std::get_if<Data>(&value_); }
    const PlistDate* date() const { return std::get_if<PlistDate>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const double* real() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const PlistUid* uid() const { return std::get_if<PlistUid>(&value_); }

    friend bool operator==(const PropertyListValue&, const PropertyListValue&) = default;

private:
    // The order of the alternatives is the order of `Kind`.
    using Variant = std::variant<Dictionary, Array, std::string, Data, PlistDate, std::int64_t, double, bool, PlistUid>;
    explicit PropertyListValue(Variant value) : value_(std::move(value)) {}

    Variant value_;
};

}  // namespace vorlith::platform
