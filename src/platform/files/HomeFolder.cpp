/*
 * Looks the home folder up afresh on each call, passing over an empty or relative HOME.
 */
#include "platform/files/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vorlith::platform {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::filesystem::path folder(home);
        if (folder.is_absolute()) return folder;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // Having no entry for the user is not an error: the call returns 0 and leaves result null.
    // pw_dir points into buffer, so the returned path copies it.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

}  // namespace vorlith::platform
