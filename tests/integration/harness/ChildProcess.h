#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::integration {

// The environment a child is started with: names to values, written out only at the start.
using Environment = std::map<std::string, std::string>;

// The test process's own environment.
Environment inheritedEnvironment();

// A program the test started, with its output going to a file. Ended (SIGTERM, then SIGKILL
// when it does not go) when the object goes, unless it already exited.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const Environment& environment,
                 const std::filesystem::path& output = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void signal(int number) const;
    // Whether it still runs: it neither exited nor was killed.
    bool isRunning();
    // The exit status once it exited within `limit`; -1 when it did not, or ended by a signal.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Asks it to end with SIGTERM, then SIGKILL after `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace vorlith::integration
