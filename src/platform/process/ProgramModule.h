#pragma once

#include "platform/base/Error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::platform {

// One of our own modules could not be loaded; the description says which and why.
class ProgramModuleError : public Error {
public:
    using Error::Error;
};

// The folder of the running program (its executable's, symbolic links resolved).
std::filesystem::path programFolder();

// The function `entryName` of our module `fileName`, loaded from `folder` (the running
// program's folder when none) on first use and kept for the rest of the process. Modules are
// looked for there only, never along the library path, the environment or the working
// folder. Throws `ProgramModuleError`.
void* programModuleEntry(const std::string& fileName, const std::string& entryName,
                         const std::optional<std::filesystem::path>& folder = std::nullopt);

// Opens our module `fileName` in `folder` (the program's folder when none) now and keeps it
// open, so that a later `programModuleEntry` loads the file this program started with even
// after an update has replaced it on disk (a newer module need not match this program). Does
// nothing when the file can't be opened: loading it later then reports why.
void holdProgramModule(const std::string& fileName, const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace vorlith::platform
