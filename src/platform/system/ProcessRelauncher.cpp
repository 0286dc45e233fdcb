/*
 * Starts the given executable as a child process in a new session and remembers its process ID.
 * The path is fixed at construction, so a launch after the file was replaced runs whatever then
 * bears that name.
 */
#include "platform/system/ProcessRelauncher.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace vorlith::platform {

ProcessRelauncher::ProcessRelauncher(std::filesystem::path executable) : executable_(std::move(executable)) {}

std::filesystem::path ProcessRelauncher::runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/proc/self/exe";
    constexpr std::string_view deleted = " (deleted)";
    auto text = path.string();
    // "/opt/app (deleted)" is cut from 18 characters to the 8 of "/opt/app".
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

void ProcessRelauncher::launch() {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) throw RelaunchError("Could not prepare the new process");
    // Its own session: the terminal or launcher that started us may end with us.
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    auto path = executable_.string();
    // The argument list needs its closing null, and it points into `path`, which must stay alive
    // and unchanged until the spawn returns.
    std::vector<char*> arguments{path.data(), nullptr};
    pid_t child = 0;
    int status = posix_spawn(&child, path.c_str(), nullptr, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so the message is built from `status` and not
    // from errno.
    if (status != 0) {
        throw RelaunchError("Could not start " + path + ": " + std::generic_category().message(status));
    }
    lastProcessID_ = child;
}

}  // namespace vorlith::platform
