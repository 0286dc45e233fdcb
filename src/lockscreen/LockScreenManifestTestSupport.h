#pragma once

// Test-only: manifests built for the application model's tests.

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

// A manifest of the given displays, for fakes that see only the manifest's forward
// declaration.
std::shared_ptr<LockScreenManifest> makeManifest(bool enabled, const std::vector<ManifestEntry>& displays);

}  // namespace vorlith::testing
