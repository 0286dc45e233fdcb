/*
 * Accepts only an absolute path, normalised as text without touching the disk; an unset, empty or
 * relative value counts as none.
 */
#include "app/systemwallpaper/SimulatedSystem.h"

#include <cstdlib>

namespace vorlith {

std::optional<std::filesystem::path> simulatedSystemRoot() {
    const char* root = std::getenv("VORLITH_SIMULATED_SYSTEM");
    if (!root || *root == '\0') return std::nullopt;
    std::filesystem::path path(root);
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

}  // namespace vorlith
