#pragma once

#include "core/models/AppPaths.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorlith {

// The files at the top of the data folder that are written whole and atomically: the
// stores, the crash guard's record and the user defaults.
std::vector<std::string> dataFolderStoreNames(const AppPaths& paths);

// Removes what a process killed mid-save leaves beside the stores: the temporary files of
// their atomic writes, by their exact names, and nothing else. Call it at start, before
// any store is loaded or written. Logs and returns the files removed; never throws.
std::vector<std::filesystem::path> removeStoreLeftovers(const AppPaths& paths);

}  // namespace vorlith
