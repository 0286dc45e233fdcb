/*
 * Restarts a process known only by its name: it lists the matching process ids with pgrep, sends
 * them SIGTERM and polls until other ids have taken their place. Nothing here starts the
 * replacement; that is left to the system. A failed listing and an empty one look the same, as an
 * empty set. The restart blocks its caller, with clock and sleep taken from the setup.
 */
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"

#include "platform/base/Utf8.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

extern char** environ;

namespace vorlith {

namespace {

// Closes its descriptor at the end of the scope; a negative value means there is nothing to close.
// A copy would close the same number twice, so keep it local.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Gives an empty string when the process is gone, which then fails the name comparison. The kernel
// cuts this name to 15 bytes, so a longer one would not match.
std::string processName(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

ProcessNameWallpaperAgent::ProcessNameWallpaperAgent(Setup setup) : setup_(std::move(setup)) {}

std::set<int> ProcessNameWallpaperAgent::parseProcessList(std::string_view text) {
    std::set<int> ids;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::int32_t id = 0;
        // The whole line must be a number: "12x" stops at the x and is dropped, as is a value too
        // large for 32 bits. "12\r\nabc\n7" yields {7, 12}.
        const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), id);
        if (error == std::errc() && at == line.data() + line.size()) ids.insert(id);
    }
    return ids;
}

std::optional<std::string> ProcessNameWallpaperAgent::runProgram(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 for standard
    // output does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor readEnd{pipeFds[0]};
    Descriptor writeEnd{pipeFds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // These pointers refer into storage, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd.fd);
    // Marks the end as closed for the destructor. It has to be closed before reading, because end
    // of file comes only when no write end is open.
    writeEnd.fd = -1;
    if (spawned != 0) return std::nullopt;

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(readEnd.fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    // Waiting comes after the output is drained, since a child blocked on a full pipe would not
    // exit.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return platform::repairUtf8(output);
}

std::set<int> ProcessNameWallpaperAgent::listProcesses() const {
    // pgrep exits with 1 when nothing matches, so runProgram returns no output and the set is
    // empty.
    const auto output = runProgram(setup_.pgrep, {"-x", "-U", std::to_string(setup_.user), setup_.processName});
    return parseProcessList(output.value_or(""));
}

// Counts the processes that were sent the signal, not those that have ended.
int ProcessNameWallpaperAgent::endProcesses(const std::set<int>& processes) const {
    int ended = 0;
    for (int pid : processes) {
        // The descriptor pins the process: checked by name, it cannot be swapped for
        // another one before the signal.
        Descriptor process{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
        if (process.fd < 0) continue;
        if (processName(pid) != setup_.processName) continue;
        if (::syscall(SYS_pidfd_send_signal, process.fd, SIGTERM, nullptr, 0) == 0) ++ended;
    }
    return ended;
}

void ProcessNameWallpaperAgent::restart() {
    const std::set<int> before = listProcesses();
    if (before.empty()) throw NotRestarted("WallpaperAgent isn't running");
    if (endProcesses(before) == 0) throw NotRestarted("pkill WallpaperAgent failed");
    const auto deadline = setup_.waits.now() + setup_.timeout;
    while (setup_.waits.now() < deadline) {
        setup_.waits.sleep(setup_.interval);
        const std::set<int> now = listProcesses();
        const bool sharesOld = std::any_of(now.begin(), now.end(), [&](int pid) { return before.contains(pid); });
        // With {10, 11} before, {11, 20} and an empty list both keep waiting, and {20} succeeds.
        if (!now.empty() && !sharesOld) return;
    }
    throw NotRestarted("WallpaperAgent didn't come back within 5 s");
}

}  // namespace vorlith
