/*
 * Starts a dbus-daemon child, reads the address it prints through a pipe, and puts that address
 * into this process's environment. The destructor puts the variable back and ends the child. The
 * environment is changed only after a whole address line has arrived.
 */
#include "testing/PrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace vorlith::testing {

PrivateSessionBus::PrivateSessionBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The child inherits the write end under the same number, so a descriptor 7 gives
    // --print-address=7.
    std::string printAddress = "--print-address=" + std::to_string(fds[1]);
    const char* arguments[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified; zero keeps the destructor from signalling
        // some other process.
        pid_ = 0;
        ::close(fds[0]);
        return;
    }
    // The daemon prints its address once it listens; wait at most 10 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pending{fds[0], POLLIN, 0};
        // The 200 ms limit lets the loop recheck the deadline.
        if (::poll(&pending, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        // Zero is end of file: the parent closed its own write end, so a daemon that exits ends
        // the wait early.
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    const auto end = line.find('\n');
    // pid_ stays set here, so the destructor still ends the child.
    if (end == std::string::npos) return;
    address_ = line.substr(0, end);
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (hadPrevious_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    } else if (!address_.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vorlith::testing
