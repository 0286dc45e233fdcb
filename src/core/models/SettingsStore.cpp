/*
 * Holds one settings value in memory and carries it to and from settings.json. Loading reads bytes
 * and decodes them, while saving encodes the value and hands the bytes to StoreCoding, so both
 * directions meet in the static `encode` and `decode`. Loading replaces whatever was in memory,
 * also when it fails.
 */
#include "core/models/SettingsStore.h"

#include "core/models/CoreLog.h"
#include "core/models/StoreCoding.h"
#include "core/models/StoreFields.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

namespace vorlith {

SettingsStore::SettingsStore(AppPaths paths, const platform::Clock& clock) : paths_(std::move(paths)), clock_(&clock) {}

void SettingsStore::load() {
    const auto file = paths_.settingsFile();
    if (!storefields::fileIsThere(file)) {
        settings_ = AppSettings();
        return;
    }
    try {
        // The assignment happens only after reading and decoding have both succeeded, so a failure
        // halfway never leaves partly read settings.
        settings_ = decode(platform::readFile(file, storefields::kMaxStoreFileBytes));
        return;
    } catch (const Error& failure) {
        // The defaults are set before the move is tried, so they hold even when the move throws.
        settings_ = AppSettings();
        // Moving aside can throw too; without this inner try the error would escape from `load`.
        try {
            const auto movedTo = moveAsideCorruptFile();
            coreLog().error("settings.json is corrupt ({}); moved to {}, using defaults", failure.what(),
                            movedTo.filename().string());
        } catch (const Error& moveError) {
            coreLog().error("settings.json is corrupt ({}) and can't be moved aside ({}); using defaults",
                            failure.what(), moveError.what());
        }
    }
}

void SettingsStore::save() const { StoreCoding::write(encode(settings_), paths_.settingsFile()); }

void SettingsStore::update(const std::function<void(AppSettings&)>& change) {
    change(settings_);
    try {
        save();
    } catch (const Error& error) {
        coreLog().error("Can't save settings.json: {}", error.what());
    }
}

std::vector<std::uint8_t> SettingsStore::encode(const AppSettings& settings) {
    return StoreCoding::encode(settings.toJson());
}

AppSettings SettingsStore::decode(std::span<const std::uint8_t> bytes) {
    const auto document = platform::JsonDocument::parse(bytes);
    return AppSettings::fromJson(document.root());
}

std::filesystem::path SettingsStore::moveAsideCorruptFile() const {
    return StoreCoding::moveAside(paths_.settingsFile(), clock_->wallNow());
}

}  // namespace vorlith
