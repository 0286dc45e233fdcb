#pragma once

#include "platform/base/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorlith::platform {

// A file operation that failed; the description names the operation, the path and the
// system's reason, for example: couldn't write "…/settings.json": No space left on device.
class FileError : public Error {
public:
    FileError(std::string operation, std::filesystem::path path, std::error_code code);
    const std::filesystem::path& path() const { return path_; }
    std::error_code code() const { return code_; }

private:
    std::filesystem::path path_;
    std::error_code code_;
};

// Hooks for tests: lets a test fail a write at a chosen step.
struct AtomicWriteHooks {
    // Called after the temporary file is written and synced, before it replaces the
    // target. Throwing here leaves the target as it was and removes the temporary file.
    std::function<void(const std::filesystem::path& temporary)> beforeReplace;
};

// Writes `bytes` to `path` so that a reader sees either the old file or the whole new one:
// a temporary file in the same folder, fsync, rename over the target, fsync of the folder.
// The folder must exist (see `writeFileCreatingFolder`). Throws `FileError`.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const AtomicWriteHooks& hooks = {});
void writeFileAtomically(const std::filesystem::path& path, std::string_view text, const AtomicWriteHooks& hooks = {});

// Whether `name` is the name `writeFileAtomically` gives the temporary file of a write of
// `target` (a file name): "." + target + ".tmp-" + 16 lower-case hexadecimal digits.
bool isTemporaryFileName(std::string_view name, std::string_view target);

// Removes the temporary files that writes of `targets` (file names in `folder`) left
// behind when the process died mid-write: regular files with exactly such a name, nothing
// else. Call it before this process writes any of the targets. A folder that cannot be
// listed or a file that cannot be removed is passed over. Returns the files removed.
std::vector<std::filesystem::path> removeTemporaryFiles(const std::filesystem::path& folder,
                                                        std::span<const std::string> targets);

// Creates the folder that will hold `path` (with missing parents), then writes atomically.
void writeFileCreatingFolder(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             const AtomicWriteHooks& hooks = {});

// Reads a whole file. Throws `FileError` (also for a folder at the path, or a file over
// `maxBytes`).
std::vector<std::uint8_t> readFile(const std::filesystem::path& path, std::uintmax_t maxBytes = UINTMAX_MAX);

// Creates `folder` and its missing parents; an existing folder is no error, anything
// else at the path is. Throws `FileError`.
void createDirectories(const std::filesystem::path& folder);

}  // namespace vorlith::platform
