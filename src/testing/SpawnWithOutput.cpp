/*
 * Turns the argument list and environment into the null-terminated arrays that posix_spawnp wants,
 * describes the child's descriptors and process group, and starts it without waiting for it to
 * end.
 */
#include "testing/SpawnWithOutput.h"

#include <fcntl.h>
#include <spawn.h>

namespace vorlith::testing {

pid_t spawnWithOutput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::filesystem::path& output, mode_t mode) {
    // argv[0] names the program, so there must be at least one argument.
    if (arguments.empty()) return -1;
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into `entries`, which must not grow or go away before the spawn.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, mode);
    // Has to follow the opening of descriptor 1, which it duplicates, so that output and errors
    // share one open file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's process id its group id as well.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace vorlith::testing
