/*
 * Finds the ffmpeg program in two steps: one function gathers the candidate places from the
 * process environment, the other tests them in order against the file system. Keeping them apart
 * lets a caller fill the fields by hand.
 */
#include "core/import/FFmpegLocator.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vorlith {

namespace {

// The regular file check is needed because X_OK also succeeds for a directory that can be entered.
// The error code overload makes a missing path false instead of throwing.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

FFmpegLocator FFmpegLocator::fromEnvironment() {
    FFmpegLocator locator;
    // An empty variable counts as unset; otherwise it would block the other places.
    if (const char* value = std::getenv("VORLITH_FFMPEG"); value && *value) locator.overridePath = value;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) locator.executableFolder = self.parent_path();
    if (const char* value = std::getenv("PATH")) locator.searchPath = value;
    return locator;
}

std::optional<std::filesystem::path> FFmpegLocator::locate() const {
    if (overridePath) {
        if (isExecutableFile(*overridePath)) return std::filesystem::path(*overridePath);
        return std::nullopt;
    }
    if (executableFolder && isExecutableFile(*executableFolder / "ffmpeg")) return *executableFolder / "ffmpeg";
    if (searchPath) {
        std::string_view rest = *searchPath;
        while (true) {
            const auto colon = rest.find(':');
            const std::filesystem::path folder(std::string(rest.substr(0, colon)));
            // Relative entries (and the empty one, meaning the working folder) would make
            // the program depend on where the application was started.
            if (folder.is_absolute() && isExecutableFile(folder / "ffmpeg")) return folder / "ffmpeg";
            // Must come before the prefix is removed: npos + 1 wraps to 0 and the loop would never
            // end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

}  // namespace vorlith
