/*
 * Works out the shared folder and the socket path from the XDG environment variables, and splits
 * the list of admitted programs.
 */
#include "extension/ExtensionPaths.h"

#include "lockscreen/LockScreenManifest.h"
#include "platform/files/HomeFolder.h"

#include <cstdlib>

namespace vorlith {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    // A relative value counts as unset, as the XDG rules have it; otherwise the result would
    // depend on the working directory.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::filesystem::path extensionDirectory() {
    auto dataHome = absoluteVariable("XDG_DATA_HOME").value_or(platform::homeFolder() / ".local" / "share");
    return dataHome / "Vorlith" / LockScreenManifest::directoryName;
}

std::optional<std::filesystem::path> manualSocketPath() {
    auto runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (!runtime) return std::nullopt;
    return *runtime / "vorlith" / "wallpaper-extension.sock";
}

std::vector<std::filesystem::path> agentExecutables(std::string_view list) {
    std::vector<std::filesystem::path> result;
    while (!list.empty()) {
        auto end = list.find(':');
        // "/a::/b" yields "/a", then an empty entry that is skipped, then "/b", where no colon is
        // found and the loop ends.
        auto entry = list.substr(0, end);
        if (!entry.empty()) result.emplace_back(entry);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace vorlith
