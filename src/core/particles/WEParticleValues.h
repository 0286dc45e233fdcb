#pragma once

#include "core/we/WESceneValues.h"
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
// and then read the result as a literal (see WESceneValues).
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

// The values of a set of user properties, read with the scene's own value resolution.
class WEParticlePropertyValues final : public WEParticleValues {
public:
    WEParticlePropertyValues() = default;
    explicit WEParticlePropertyValues(std::map<std::string, WEValue> user) : values_{std::move(user)} {}
    explicit WEParticlePropertyValues(WESceneValues values) : values_(std::move(values)) {}

    std::optional<std::vector<double>> numbers(const nlohmann::json* raw) const override {
        return values_.numbers(raw);
    }
    std::optional<bool> boolean(const nlohmann::json* raw) const override { return values_.boolean(raw); }

    const WESceneValues& values() const { return values_; }

private:
    WESceneValues values_;
};

}  // namespace vorlith
