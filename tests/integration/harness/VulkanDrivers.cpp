/*
 * Finds a Vulkan driver's manifest by looking at the disk alone, without loading a driver. Paths
 * come from the environment or from fixed search folders; split() cuts colon-separated lists and
 * manifestIn() tests each entry. The first manifest found ends the search.
 */
#include "harness/VulkanDrivers.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::integration {

namespace fs = std::filesystem;

namespace {

// Empty entries are dropped: "a::b:" gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto colon = text.find(':');
        if (colon != 0) parts.emplace_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

// A file is taken whatever its extension; a folder is searched one level deep. A missing folder
// sets `error` and gives an empty loop.
std::optional<fs::path> manifestIn(const fs::path& entry) {
    std::error_code error;
    if (fs::is_regular_file(entry, error)) return entry;
    for (const auto& file : fs::directory_iterator(entry, error))
        if (file.path().extension() == ".json" && fs::is_regular_file(file.path(), error)) return file.path();
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> installedVulkanDriver() {
    for (const char* variable : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES"}) {
        if (const char* named = std::getenv(variable)) {
            for (const auto& entry : split(named))
                if (auto manifest = manifestIn(entry)) return manifest;
            // A variable that is set decides alone: when its entries hold no manifest, the search
            // folders are not tried.
            return std::nullopt;
        }
    }
    std::vector<fs::path> folders{"/etc/vulkan/icd.d"};
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    for (const auto& folder : split(configDirs ? configDirs : "/etc/xdg"))
        folders.push_back(fs::path(folder) / "vulkan/icd.d");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (const auto& folder : split(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share"))
        folders.push_back(fs::path(folder) / "vulkan/icd.d");
    for (const char* folder : {"/usr/local/share/vulkan/icd.d", "/usr/share/vulkan/icd.d"})
        folders.emplace_back(folder);
    for (const auto& folder : folders)
        if (auto manifest = manifestIn(folder)) return manifest;
    return std::nullopt;
}

}  // namespace vorlith::integration
