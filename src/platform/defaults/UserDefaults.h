#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlith::platform {

// One stored preference. A value keeps the type it was written with, so a reader that
// expects text can tell a number stored under its key from text.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

// The user's small preferences (one-time clean-ups done, banners dismissed, the interface
// language), in the manner of the platform's user defaults. Main thread only.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // The value under `key` when it is of the asked type; none otherwise.
    std::optional<bool> boolean(std::string_view key) const { return as<bool>(key); }
    std::optional<std::string> string(std::string_view key) const { return as<std::string>(key); }
    std::optional<std::vector<std::string>> stringList(std::string_view key) const {
        return as<std::vector<std::string>>(key);
    }

private:
    template <typename T>
    std::optional<T> as(std::string_view key) const {
        auto stored = value(key);
        if (!stored) return std::nullopt;
        if (const T* typed = std::get_if<T>(&*stored)) return *typed;
        return std::nullopt;
    }
};

}  // namespace vorlith::platform
