/*
 * Decides from the manifest's entries and one look at the disk whether the lock screen can be
 * shown.
 */
#include "app/model/LockScreenPublishCheck.h"

#include "lockscreen/LockScreenManifest.h"

#include <algorithm>
#include <system_error>

namespace vorlith {

bool isLockScreenPublished(const LockScreenManifest& manifest, const std::filesystem::path& file) {
    if (!manifest.enabled) return false;
    // With an error code, a failed lookup counts as a missing file instead of throwing.
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return false;
    // A manifest without displays passes, as `all_of` holds for an empty range.
    return std::all_of(manifest.displays.begin(), manifest.displays.end(),
                       [](const auto& entry) { return !entry.second.itemID || entry.second.still.has_value(); });
}

}  // namespace vorlith
