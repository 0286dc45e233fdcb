/*
 * Builds shared manifests for tests from a flat list of entries, setting the item and still of
 * each display and leaving its other fields at their defaults.
 */
#include "lockscreen/LockScreenManifestTestSupport.h"

#include "lockscreen/LockScreenManifest.h"

namespace vorlith::testing {

std::shared_ptr<LockScreenManifest> makeManifest(bool enabled, const std::vector<ManifestEntry>& displays) {
    auto manifest = std::make_shared<LockScreenManifest>();
    manifest->enabled = enabled;
    for (const auto& entry : displays) {
        LockScreenManifest::Display display;
        display.itemID = entry.itemID;
        display.still = entry.still;
        // Assignment by key keeps the last of two entries with the same displayID, and leaves the
        // generation at 0 where store would have made it 1.
        manifest->displays[entry.displayID] = display;
    }
    return manifest;
}

}  // namespace vorlith::testing
