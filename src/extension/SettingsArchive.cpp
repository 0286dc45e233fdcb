/*
 * Wraps the encoded tiles in an object of the agent's settings class, after asking the lookup
 * whether that class is known.
 */
#include "extension/SettingsArchive.h"

namespace vorlith::SettingsArchive {

std::optional<platform::XpcValue> xpcObject(const WallpaperSettingsViewModels& models,
                                            const PrivateTypes::ClassLookup& known) {
    if (!known(systemClassName)) return std::nullopt;
    return platform::XpcValue::object(std::string(systemClassName), {{std::string(entryKey), models.encode()}});
}

}  // namespace vorlith::SettingsArchive
