#include "extension/ExtensionPaths.h"

#include "lockscreen/LockScreenManifest.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace vorlith {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::filesystem::path homeFolder() {
    if (auto home = absoluteVariable("HOME")) return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path extensionDirectory() {
    auto dataHome = absoluteVariable("XDG_DATA_HOME").value_or(homeFolder() / ".local" / "share");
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
        auto entry = list.substr(0, end);
        if (!entry.empty()) result.emplace_back(entry);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace vorlith
