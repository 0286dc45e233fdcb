#pragma once

// A private X server for programs that need a screen of their own (tests, benchmarks):
// started once per process on a free display number, with DISPLAY pointing at it, and
// stopped when the process ends. Header-only, so that programs without the test framework
// can use it.

#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

extern char** environ;

namespace vorlith::platform::testing {

class XvfbServer {
public:
    // The shared server, or nothing when Xvfb is not installed or did not come up.
    static XvfbServer* shared() {
        static XvfbServer server;
        return server.display_.empty() ? nullptr : &server;
    }

    static std::optional<std::filesystem::path> binary() {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "Xvfb";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return std::nullopt;
    }

    const std::string& display() const { return display_; }

    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

private:
    XvfbServer() {
        auto path = binary();
        if (!path) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        // The server writes its display number to descriptor 3 and holds nothing else of this
        // process: a test program that dies without ending it (a crash at exit) leaves a server
        // that must not keep the test runner's pipes open, or the runner waits on them forever.
        constexpr int displayFd = 3;
        std::string fd = std::to_string(displayFd);
        std::string program = path->string();
        // -noreset: the server would otherwise reset whenever its last client leaves and
        // refuse connections meanwhile, while tests of one process come and go.
        const char* arguments[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen",    "0",     "1280x1024x24",
                                   "-nolisten",     "tcp",        "-noreset", "+extension", "RANDR", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], displayFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, displayFd + 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts connections; wait at most 20 s.
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pending{fds[0], POLLIN, 0};
            if (::poll(&pending, 1, 200) <= 0) continue;
            char buffer[16];
            ssize_t count = ::read(fds[0], buffer, sizeof buffer);
            if (count <= 0) break;
            number.append(buffer, static_cast<std::size_t>(count));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
        if (number.empty()) return;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        // No accessibility bus: it would only try to reach a session bus the tests lack.
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

    pid_t pid_ = 0;
    std::string display_;
};

}  // namespace vorlith::platform::testing
