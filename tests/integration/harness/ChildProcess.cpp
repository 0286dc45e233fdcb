/*
 * Starts a program, follows it with waitpid and ends it together with its process group. Every
 * wait goes through reap, which stores the raw status in status_ the first time the child is
 * collected. From then on, later calls to signal, stop and reap return early, because the system
 * may give the freed pid to another process.
 */
#include "harness/ChildProcess.h"

#include "harness/Eventually.h"
#include "testing/SpawnWithOutput.h"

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
        // Splits at the first '=', so "A=b=c" gives A the value "b=c".
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Environment& environment,
                           const std::filesystem::path& output) {
    // Its own process group, so that what it starts (a web page's processes) goes with it.
    pid_ = testing::spawnWithOutput(arguments, environment, output);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

bool ChildProcess::reap(int options) {
    if (pid_ <= 0 || status_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, which counts as not reaped.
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
        // Options of 0 make this wait block until the killed child is collected, so no zombie
        // stays behind.
        reap(0);
    }
    // Whatever it started and left behind in its group.
    ::kill(-pid_, SIGKILL);
}

}  // namespace vorlith::integration
