/*
 * Starts /bin/sh through posix_spawn, cut off from the session, signal settings and descriptors of
 * the calling process. `startDetachedShell` fills the two objects held by `SpawnSetup` and then
 * spawns with them; a setup step that fails throws before a child exists.
 */
#include "core/update/DetachedShell.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace vorlith {

namespace {

constexpr const char* kShell = "/bin/sh";

// posix_spawn's attribute and action objects, destroyed on every path out.
class SpawnSetup {
public:
    SpawnSetup() {
        if (int error = posix_spawnattr_init(&attributes_); error != 0) throw ScriptLaunchError(error);
        // The destructor does not run when a constructor throws, so the attributes must be
        // released by hand here.
        if (int error = posix_spawn_file_actions_init(&actions_); error != 0) {
            posix_spawnattr_destroy(&attributes_);
            throw ScriptLaunchError(error);
        }
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// The posix_spawn functions return their error code instead of setting errno.
void check(int error) {
    if (error != 0) throw ScriptLaunchError(error);
}

}  // namespace

ScriptLaunchError::ScriptLaunchError(int error)
    : Error(std::string("couldn't start ") + kShell + ": " + std::strerror(error)), error_(error) {}

pid_t startDetachedShell(const std::vector<std::string>& arguments) {
    SpawnSetup setup;

    // The application blocks its termination signals to read them through the main loop;
    // the script must not inherit that, nor any handler-less ignore of them.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    check(posix_spawnattr_setsigmask(&setup.attributes_, &empty));
    check(posix_spawnattr_setsigdefault(&setup.attributes_, &defaults));
    // The mask and the default set above take effect only with these flags.
    check(posix_spawnattr_setflags(&setup.attributes_,
                                   POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        check(posix_spawn_file_actions_addopen(&setup.actions_, descriptor, "/dev/null",
                                               descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    }
    // File actions run in the order they were added. Descriptors 0 to 2 are already on the null
    // device; this closes everything from 3 up, including those not marked close-on-exec.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(kShell));
    // These pointers borrow from `arguments`, which must outlive the posix_spawn call.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    check(posix_spawn(&child, kShell, &setup.actions_, &setup.attributes_, argv.data(), environ));
    return child;
}

}  // namespace vorlith
