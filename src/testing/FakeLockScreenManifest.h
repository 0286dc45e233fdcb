#pragma once

#include "platform/values/Uuid.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {
struct LockScreenManifest;
}

namespace vorlith::testing {

// One display entry of a test manifest: the item it names and its still.
struct ManifestEntry {
    std::string displayID;
    std::optional<Uuid> itemID;
    std::optional<std::string> still;
};

// Builds a manifest where the manifest's own header cannot be included (it clashes with
// the settings' headers in one translation unit).
std::shared_ptr<LockScreenManifest> makeManifest(bool enabled, const std::vector<ManifestEntry>& displays);

}  // namespace vorlith::testing
