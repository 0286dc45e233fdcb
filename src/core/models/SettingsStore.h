#pragma once

#include "core/models/AppPaths.h"
#include "core/models/AppSettings.h"
#include "platform/runtime/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace vorlith {

// Owns settings.json. Reading is tolerant in the fixed way of `AppSettings::fromJson`; a
// file that does not read or decode is moved aside and the defaults are used. Main thread
// only.
class SettingsStore {
public:
    // `clock` stamps the names of corrupt files moved aside.
    explicit SettingsStore(AppPaths paths, const platform::Clock& clock = platform::SystemClock::shared());

    const AppPaths& paths() const { return paths_; }
    const AppSettings& settings() const { return settings_; }

    // Never throws: a missing file gives the defaults; an unreadable or undecodable one is
    // moved aside (or left in place when that fails), logged, and gives the defaults.
    void load();
    // Throws `platform::FileError` or `platform::JsonEncodeError`.
    void save() const;
    // Applies `change`, then saves. A failed save is logged, not thrown; the change stays.
    void update(const std::function<void(AppSettings&)>& change);

    static std::vector<std::uint8_t> encode(const AppSettings& settings);
    // Throws `platform::JsonError`.
    static AppSettings decode(std::span<const std::uint8_t> bytes);

private:
    std::filesystem::path moveAsideCorruptFile() const;

    AppPaths paths_;
    const platform::Clock* clock_;
    AppSettings settings_;
};

}  // namespace vorlith
