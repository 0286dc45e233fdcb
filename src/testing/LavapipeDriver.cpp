/*
 * Searches the Vulkan manifest folders for lavapipe's files and, given such a list, points the
 * loader at nothing else. The folders come from the XDG variables or their defaults, and the
 * matching paths are joined into one string that is set in both variables the loader may read.
 */
#include "testing/LavapipeDriver.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace vorlith::testing {
namespace {

// The folders the loader reads driver manifests from, in its order: the configuration
// folders, then the data folders.
std::vector<std::filesystem::path> manifestFolders() {
    const auto list = [](const char* variable, const char* otherwise) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset.
        std::string text = value && *value ? value : otherwise;
        std::vector<std::filesystem::path> folders;
        for (std::size_t start = 0; start <= text.size();) {
            // The last piece has no colon after it, so the end is clamped to the text's size;
            // "a::b" gives "a" and "b", its empty middle skipped.
            const std::size_t end = std::min(text.find(':', start), text.size());
            if (end > start) folders.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    };
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : list("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(folder / "vulkan/icd.d");
    folders.emplace_back("/etc/vulkan/icd.d");
    for (const auto& folder : list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(folder / "vulkan/icd.d");
    return folders;
}

}  // namespace

std::vector<std::filesystem::path> lavapipeManifests() {
    std::vector<std::filesystem::path> manifests;
    for (const auto& folder : manifestFolders()) {
        std::error_code error;
        // With an error code, a folder that is missing or unreadable gives an empty range instead
        // of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("lvp_icd") && name.ends_with(".json")) manifests.push_back(entry.path());
        }
    }
    return manifests;
}

// `list_` has to stay declared before the two variables, which are built from its characters. Two
// manifests become "a.json:b.json".
OnlyLavapipe::OnlyLavapipe(const std::vector<std::filesystem::path>& manifests)
    : list_([&manifests] {
          std::string list;
          for (const auto& manifest : manifests) list += (list.empty() ? "" : ":") + manifest.string();
          return list;
      }()),
      drivers_("VK_DRIVER_FILES", list_.c_str()),
      olderDrivers_("VK_ICD_FILENAMES", list_.c_str()) {}

}  // namespace vorlith::testing
