#include "core/models/AppPaths.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/HomeFolder.h"

#include <cstdlib>

namespace vorlith {

AppPaths AppPaths::standard() {
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        std::filesystem::path folder(dataHome);
        if (folder.is_absolute()) return AppPaths(folder / "Vorlith");
    }
    return AppPaths(platform::homeFolder() / ".local" / "share" / "Vorlith");
}

void AppPaths::ensureDirectories() const {
    for (const auto& folder : {root, wallpapersDirectory(), stagingDirectory(), systemWallpaperDirectory()})
        platform::createDirectories(folder);
}

}  // namespace vorlith
