#include "core/models/AppPaths.h"

#include "platform/files/AtomicFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vorlith {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (a service started without a login environment): ask the user database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

}  // namespace

AppPaths AppPaths::standard() {
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        std::filesystem::path folder(dataHome);
        if (folder.is_absolute()) return AppPaths(folder / "Vorlith");
    }
    return AppPaths(homeFolder() / ".local" / "share" / "Vorlith");
}

void AppPaths::ensureDirectories() const {
    for (const auto& folder : {root, wallpapersDirectory(), stagingDirectory(), systemWallpaperDirectory()})
        platform::createDirectories(folder);
}

}  // namespace vorlith
