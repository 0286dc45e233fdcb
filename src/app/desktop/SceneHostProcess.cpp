#include "app/desktop/SceneHostProcess.h"

#include "platform/process/ProgramModule.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vorlith {

std::filesystem::path SceneHostProcess::installedProgram() {
    try {
        std::filesystem::path program = platform::programFolder() / programName;
        std::error_code error;
        if (std::filesystem::is_regular_file(program, error)) return program;
    } catch (const platform::ProgramModuleError&) {
    }
    return {};
}

std::int64_t SceneHostProcess::defaultMemoryLimit() {
#ifdef VORLITH_TEST_HOOKS
    if (const char* named = std::getenv("VORLITH_TEST_SCENE_HOST_MEMORY_MB")) {
        std::int64_t megabytes = 0;
        const std::string_view text(named);
        if (std::from_chars(text.data(), text.data() + text.size(), megabytes).ec == std::errc() && megabytes > 0)
            return megabytes << 20;
    }
#endif
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::int64_t ceiling = std::int64_t{4} << 30;
    if (pages <= 0 || pageSize <= 0) return ceiling;
    return std::min(ceiling, static_cast<std::int64_t>(pages) * pageSize / 4);
}

std::unique_ptr<SceneHostProcess> SceneHostProcess::start(const std::filesystem::path& program, const Limits& limits,
                                                          int& socket, std::function<void(int status)> onExit) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(std::string("no channel for the scene host: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy: the host's end is its descriptor 3, and every
    // other descriptor above the standard streams is closed.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // The application blocks the termination signals to read them on its main loop; the
    // host ends on them as any program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<std::string> arguments{program.string(),
                                       "--parent",
                                       std::to_string(getpid()),
                                       "--memory",
                                       std::to_string(limits.memoryBytes),
                                       "--nice",
                                       std::to_string(limits.nice)};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (started != 0) {
        close(pair[0]);
        throw std::runtime_error("the scene host " + arguments[0] + " could not start: " + std::strerror(started));
    }
    socket = pair[0];

    auto ended = std::make_shared<bool>(false);
    std::unique_ptr<SceneHostProcess> process(new SceneHostProcess(pid, ended));
    process->onExit_ = std::make_shared<std::function<void(int)>>(std::move(onExit));
    // GLib reaps the host when it ends, and calls back on the main loop; the callback
    // outlives this object, which only clears what it calls.
    struct Watch {
        std::shared_ptr<bool> ended;
        std::weak_ptr<std::function<void(int)>> onExit;
    };
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid, gint status, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            *watch->ended = true;
            if (auto onExit = watch->onExit.lock(); onExit && *onExit) (*onExit)(status);
        },
        new Watch{ended, process->onExit_}, [](gpointer data) { delete static_cast<Watch*>(data); });
    return process;
}

SceneHostProcess::SceneHostProcess(pid_t pid, std::shared_ptr<bool> ended) : pid_(pid), ended_(std::move(ended)) {}

SceneHostProcess::~SceneHostProcess() {
    onExit_.reset();
    kill();
}

void SceneHostProcess::kill() {
    // Until the child watch has reaped it, the pid is still the host's.
    if (!*ended_) ::kill(pid_, SIGKILL);
}

std::int64_t SceneHostProcess::residentBytes() const {
    std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
    std::int64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

std::string SceneHostProcess::describeExit(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "it crashed (signal " + std::to_string(signal) + (name ? std::string(", SIG") + name : "") + ")";
    }
    return "it exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace vorlith
