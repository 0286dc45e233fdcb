#pragma once

// Test support for the update scripts (included by tests only): fake bundles whose
// launcher records which version started, a fake opener that records its arguments, a
// stand-in application process that the test ends, and a bounded wait for a child.

#include "core/update/BundleOpening.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorlith::testing {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& contents, fs::perms permissions = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, permissions);
}

inline std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// A bundle whose launcher appends the bundle's "version" file to the file named by its
// first argument.
inline void makeBundle(const fs::path& bundle, const std::string& version) {
    writeFile(bundle / "version", version);
    writeFile(bundle / kBundleLauncher, "#!/bin/sh\ncat \"$(dirname -- \"$0\")/../../version\" >>\"$1\"\n",
              fs::perms(0755));
}

// An opener taking the place of setsid: it records its arguments, one a line, in
// "open-arguments" beside itself, then runs the launcher in the foreground (so the
// launch has happened once the script has exited), telling it to write "launched".
inline fs::path makeFakeOpen(const fs::path& folder) {
    const fs::path open = folder / "open";
    writeFile(open,
              "#!/bin/sh\n"
              "here=$(dirname -- \"$0\")\n"
              "printf '%s\\n' \"$@\" >>\"$here/open-arguments\"\n"
              "[ \"$1\" = -f ] && shift\n"
              "exec \"$1\" \"$here/launched\"\n",
              fs::perms(0755));
    return open;
}

// Waits at most `limit` for the child `pid` to exit and reaps it; none (after killing
// it) when it did not exit in time.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(descriptor);
        if (ready == 0) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (ready == 0) return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Kernels without pidfd: poll the child itself.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// A stand-in for the running application: a child that lives until `quit()`, then, just
// before it exits, copies what `watched` holds to `record`, so a test sees what the
// script had done while the application still ran.
class FakeApplication {
public:
    FakeApplication(const fs::path& watched, const fs::path& record) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, readEnd_, STDIN_FILENO);
        const std::string watchedText = watched.string();
        const std::string recordText = record.string();
        std::vector<char*> argv = {const_cast<char*>("/bin/sh"),
                                   const_cast<char*>("-c"),
                                   const_cast<char*>("read line; cat -- \"$1\" >\"$2\" 2>/dev/null; exit 0"),
                                   const_cast<char*>("fake-vorlith"),
                                   const_cast<char*>(watchedText.c_str()),
                                   const_cast<char*>(recordText.c_str()),
                                   nullptr};
        const int error = posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(readEnd_);
        if (error != 0) throw std::runtime_error("spawn");
    }
    ~FakeApplication() {
        if (writeEnd_ >= 0) quit();
    }
    FakeApplication(const FakeApplication&) = delete;
    FakeApplication& operator=(const FakeApplication&) = delete;

    pid_t pid() const { return pid_; }

    // Ends the process and reaps it, so `kill -0` stops finding it.
    void quit() {
        ::close(writeEnd_);
        writeEnd_ = -1;
        EXPECT_EQ(waitForExit(pid_), 0);
    }

private:
    pid_t pid_ = 0;
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

// The id of a process that has exited and been reaped.
inline pid_t deadProcessID() {
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 0"),
                               nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    EXPECT_EQ(waitForExit(pid), 0);
    return pid;
}

}  // namespace vorlith::testing
