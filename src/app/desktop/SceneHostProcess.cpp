#include "app/desktop/SceneHostProcess.h"

#include "app/desktop/RendererHostView.h"
#include "platform/process/ProgramModule.h"

#include <fcntl.h>
#include <gio/gio.h>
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
namespace {

std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

struct ScopeRequest {
    pid_t pid;
    std::int64_t memoryBytes;
    std::string unit;
};

void scopeStarted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScopeRequest> request(static_cast<ScopeRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        rendererLog().notice("Scene host {} has no memory-bounded cgroup of its own: {}", request->pid,
                             takeMessage(error));
        return;
    }
    g_variant_unref(reply);
    rendererLog().notice("Scene host {} runs in {} with at most {} MB of memory", request->pid, request->unit,
                         request->memoryBytes >> 20);
}

// Asks the person's service manager to move the host into a scope of its own whose memory
// is bounded: the kernel then ends the host when it passes the bound, however fast it grows,
// where the watchdog only looks four times a second. A session without a service manager
// (or one that refuses) keeps the host where it is, bounded by its data limit and the
// watchdog. Never waits: the answer is heard on the main loop.
void askForMemoryScope(pid_t pid, std::int64_t memoryBytes) {
    if (memoryBytes <= 0) return;
    // Without an address GLib would start a bus of its own through X11; no bus, no manager.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    if (!(address && *address) &&
        !(runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored))) {
        rendererLog().notice("Scene host {} has no memory-bounded cgroup of its own: no session bus", pid);
        return;
    }
    GError* error = nullptr;
    // The application's own connection, made at its start: this returns it at once.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        rendererLog().notice("Scene host {} has no memory-bounded cgroup of its own: {}", pid, takeMessage(error));
        return;
    }
    auto* request = new ScopeRequest{pid, memoryBytes, "app-vorlith-scenehost-" + std::to_string(pid) + ".scope"};
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    const guint32 pids[] = {static_cast<guint32>(pid)};
    g_variant_builder_add(&properties, "(sv)", "PIDs",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, pids, 1, sizeof(guint32)));
    g_variant_builder_add(&properties, "(sv)", "MemoryMax", g_variant_new_uint64(static_cast<guint64>(memoryBytes)));
    // Past the bound the host ends rather than pushing the person's programs to swap.
    g_variant_builder_add(&properties, "(sv)", "MemorySwapMax", g_variant_new_uint64(0));
    g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
    g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string("Vorlith live scene"));
    GVariantBuilder auxiliary;
    g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
    g_dbus_connection_call(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "StartTransientUnit",
                           g_variant_new("(ssa(sv)a(sa(sv)))", request->unit.c_str(), "fail", &properties, &auxiliary),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &scopeStarted,
                           request);
    g_object_unref(bus);
}

}  // namespace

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

int SceneHostProcess::defaultNiceness() {
#ifdef VORLITH_TEST_HOOKS
    // Tests that need a scene to play while the machine runs other tests give the host the
    // application's own priority; the test of the limits keeps the usual one.
    if (const char* named = std::getenv("VORLITH_TEST_SCENE_HOST_NICENESS")) {
        int niceness = 0;
        const std::string_view text(named);
        if (std::from_chars(text.data(), text.data() + text.size(), niceness).ec == std::errc() && niceness >= 0 &&
            niceness <= 19)
            return niceness;
    }
#endif
    return 10;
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
    askForMemoryScope(pid, limits.memoryBytes);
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
