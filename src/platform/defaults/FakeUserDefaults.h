#pragma once

// Test double of `UserDefaults`; include from *Tests.cpp files only.

#include "platform/defaults/UserDefaults.h"

#include <map>
#include <string>

namespace vorlith::testing {

// User defaults in memory; `writes` counts the changes so tests can see that nothing was
// stored.
class FakeUserDefaults final : public platform::UserDefaults {
public:
    std::optional<platform::DefaultsValue> value(std::string_view key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void set(std::string_view key, platform::DefaultsValue value) override {
        values.insert_or_assign(std::string(key), std::move(value));
        ++writes;
    }
    void remove(std::string_view key) override {
        if (auto found = values.find(key); found != values.end()) {
            values.erase(found);
            ++writes;
        }
    }

    std::map<std::string, platform::DefaultsValue, std::less<>> values;
    int writes = 0;
};

}  // namespace vorlith::testing
