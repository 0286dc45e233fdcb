#pragma once

#include "core/we/WEValue.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// What reading a particle definition needs of the scene's values. Any setting of a
// definition may be bound to a user property, so every number, vector and flag goes
// through `numbers` or `boolean`, which first replace a bound value by the value in force
// and then read the result as a literal. The scene's value resolver is one implementation;
// `WEParticlePropertyValues` below is another, complete for definitions read on their own.
class WEParticleValues {
public:
    virtual ~WEParticleValues() = default;

    // The value (resolved) as a list of numbers: one for a number or Boolean, several for
    // a text of numbers separated by blanks or commas; nothing for any other JSON value
    // (an array included), for an absent value (null pointer), and when the list would be
    // empty or hold a number that is not finite.
    virtual std::optional<std::vector<double>> numbers(const nlohmann::json* raw) const = 0;
    // The value (resolved) as a Boolean: a Boolean itself, a number true when not 0, a text
    // "true"/"false" (trimmed, any case) or one number; nothing otherwise.
    virtual std::optional<bool> boolean(const nlohmann::json* raw) const = 0;
};

// The values of a set of user properties. A JSON object is a binding: its "user" entry
// names a property (or is an object with "name" and "condition", which gives whether the
// property's text equals the condition's) and its "value" entry is the fall-back.
class WEParticlePropertyValues final : public WEParticleValues {
public:
    WEParticlePropertyValues() = default;
    explicit WEParticlePropertyValues(std::map<std::string, WEValue> user) : user_(std::move(user)) {}

    std::optional<std::vector<double>> numbers(const nlohmann::json* raw) const override;
    std::optional<bool> boolean(const nlohmann::json* raw) const override;

    // The literal a value stands for: itself unless it is a binding object.
    std::optional<nlohmann::json> resolve(const nlohmann::json* raw) const;

    // The literal readers, on resolved values.
    static std::optional<std::vector<double>> numbersOf(const nlohmann::json* value);
    static std::optional<bool> booleanOf(const nlohmann::json* value);
    static std::optional<std::string> text(const nlohmann::json& value);

private:
    std::map<std::string, WEValue> user_;
};

}  // namespace vorlith
