#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <variant>

namespace vorlith {

// The value of a Wallpaper Engine user property: a number, a Boolean or a text. Two
// values are equal when they have the same case and equal payloads (a NaN equals
// nothing). Its JSON form is the bare JSON value.
class WEValue {
public:
    static WEValue number(double value) { return WEValue(Storage(std::in_place_index<0>, value)); }
    static WEValue boolean(bool value) { return WEValue(Storage(std::in_place_index<1>, value)); }
    static WEValue string(std::string value) { return WEValue(Storage(std::in_place_index<2>, std::move(value))); }

    bool isNumber() const { return storage_.index() == 0; }
    bool isBool() const { return storage_.index() == 1; }
    bool isString() const { return storage_.index() == 2; }
    double asNumber() const { return std::get<0>(storage_); }
    bool asBool() const { return std::get<1>(storage_); }
    const std::string& asString() const { return std::get<2>(storage_); }

    // The text form used for option labels, option matching and text defaults: a string
    // is itself, a Boolean "true" or "false", a number its plain decimal text.
    std::string text() const;

    // A number's plain decimal text: integral values below 10^15 in magnitude as integer
    // digits ("2", "-3"), others in their shortest round-trip form ("0.5", "1e+20").
    static std::string numberText(double value);

    // Decodes one JSON value, trying a Boolean, a number and a string in that order;
    // anything else (null, an array, an object) gives nothing.
    static std::optional<WEValue> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;

    friend bool operator==(const WEValue&, const WEValue&) = default;

private:
    using Storage = std::variant<double, bool, std::string>;
    explicit WEValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

}  // namespace vorlith
