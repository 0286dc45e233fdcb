// Feeds arbitrary bytes to the settings store's tolerant decoder. Bad input may only
// raise vorlith::Error; whatever decodes must encode without error and decode back to
// the same settings, with an idle time that is one of the offered choices.
#include "core/models/SettingsStore.h"
#include "platform/base/Error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::SettingsStore;
    vorlith::AppSettings settings;
    try {
        settings = SettingsStore::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }
    const auto& choices = vorlith::AppSettings::idlePauseChoices;
    if (std::ranges::find(choices, settings.idlePauseMinutes) == choices.end()) std::abort();
    try {
        if (SettingsStore::decode(SettingsStore::encode(settings)) != settings) std::abort();
    } catch (const vorlith::Error&) {
        std::abort();
    }
    return 0;
}
