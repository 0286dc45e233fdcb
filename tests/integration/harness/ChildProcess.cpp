#include "harness/ChildProcess.h"

#include "harness/Eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlith::integration {

Environment inheritedEnvironment() {
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Environment& environment,
                           const std::filesystem::path& output) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, so that what it starts (a web page's processes) goes with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

bool ChildProcess::reap(int options) {
    if (pid_ <= 0 || status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, options) != pid_) return false;
    status_ = status;
    return true;
}

bool ChildProcess::isRunning() { return pid_ > 0 && !reap(WNOHANG); }

int ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (!eventually([&] { return reap(WNOHANG); }, limit)) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return reap(WNOHANG); }, grace)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    // Whatever it started and left behind in its group.
    ::kill(-pid_, SIGKILL);
}

}  // namespace vorlith::integration
