/*
 * Compares the payload class names the extension needs with those a given side knows. The side is
 * passed in as a lookup function, and linkKnows is the lookup backed by the platform's own list.
 */
#include "extension/PrivateTypes.h"

#include "platform/xpc/XpcClassAllowList.h"

#include <algorithm>

namespace vorlith::PrivateTypes {

const std::vector<std::string>& requiredClassNames() {
    static const std::vector<std::string> names{"WallpaperIDXPC", "WallpaperCreationRequestXPC",
                                                "WallpaperRemoteContextXPC", "WallpaperSnapshotXPC",
                                                "WallpaperSettingsViewModelsXPC"};
    return names;
}

// Calls the lookup once for each required name; an empty result means nothing is missing.
std::vector<std::string> missingRequiredClasses(const ClassLookup& known) {
    std::vector<std::string> missing;
    for (const auto& name : requiredClassNames())
        if (!known(name)) missing.push_back(name);
    return missing;
}

std::vector<std::string> payloadClasses(const ClassLookup& known) {
    std::vector<std::string> present;
    for (const auto& name : platform::wallpaperPayloadClassNames())
        if (known(name)) present.push_back(name);
    return present;
}

bool linkKnows(std::string_view className) {
    const auto& names = platform::wallpaperPayloadClassNames();
    // The whole name must match, including case; a prefix does not count.
    return std::find(names.begin(), names.end(), className) != names.end();
}

}  // namespace vorlith::PrivateTypes
