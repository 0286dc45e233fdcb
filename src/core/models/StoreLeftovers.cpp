/*
 * Names the files that are saved atomically in the data folder and, from those names, removes the
 * temporary files of interrupted saves.
 */
#include "core/models/StoreLeftovers.h"

#include "core/live/LiveSceneTrials.h"
#include "core/models/CoreLog.h"
#include "platform/defaults/JsonUserDefaults.h"
#include "platform/files/AtomicFile.h"

namespace vorlith {

// Only bare file names are returned, to be matched inside the root folder. A store added to that
// folder needs an entry here, or its leftovers are never removed.
std::vector<std::string> dataFolderStoreNames(const AppPaths& paths) {
    return {
        paths.libraryFile().filename().string(),
        paths.settingsFile().filename().string(),
        "playlists.json",
        "we-properties.json",
        std::string(LiveSceneTrials::fileName),
        platform::JsonUserDefaults::fileIn(paths.root).filename().string(),
    };
}

std::vector<std::filesystem::path> removeStoreLeftovers(const AppPaths& paths) {
    auto removed = platform::removeTemporaryFiles(paths.root, dataFolderStoreNames(paths));
    for (const auto& file : removed)
        coreLog().notice("Removed {}, left by a save that did not finish", file.filename());
    return removed;
}

}  // namespace vorlith
