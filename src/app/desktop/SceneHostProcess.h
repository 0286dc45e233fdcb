#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vorlith {

// One scene host: the program a live scene plays in, started with the application's end of
// a socket pair as its only descriptor beyond the standard streams (descriptor 3 there), an
// argument vector and no shell. The host bounds itself before it reads anything (see
// src/scenehost/main.cpp) with the limits given here. Its end is heard through the main
// loop's child watch, which reaps it; nothing here ever waits for it. Main thread only.
class SceneHostProcess {
public:
    struct Limits {
        // Data memory the host may take (where its build lets that be set), and the resident
        // memory past which the application's watchdog ends it.
        std::int64_t memoryBytes = 0;
        // Added to the host's CPU niceness.
        int nice = 10;
    };

    // The file name of the host program, installed beside the application's.
    static constexpr const char* programName = "VorlithSceneHost";
    // The host program beside the running one; empty when it is not there.
    static std::filesystem::path installedProgram();
    // Memory a host may take on this machine: a quarter of its memory, at most 4 GiB; a test
    // build may name less (VORLITH_TEST_SCENE_HOST_MEMORY_MB).
    static std::int64_t defaultMemoryLimit();
    // What is added to the host's CPU niceness: a scene gives way to the person's work.
    static int defaultNiceness();

    // Starts `program`; throws std::runtime_error when it cannot. `socket` gets the
    // application's end of the channel, which the caller then owns. `onExit` runs on the main
    // loop with the wait status once the host ended, unless this object went first.
    static std::unique_ptr<SceneHostProcess> start(const std::filesystem::path& program, const Limits& limits,
                                                   int& socket, std::function<void(int status)> onExit);
    // Ends the host at once when it still runs.
    ~SceneHostProcess();
    SceneHostProcess(const SceneHostProcess&) = delete;
    SceneHostProcess& operator=(const SceneHostProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool hasEnded() const { return *ended_; }
    // SIGKILL now, unless it already ended.
    void kill();
    // Its resident memory now, from /proc; 0 when it cannot be read.
    std::int64_t residentBytes() const;
    // How a wait status reads in the log: "it crashed (signal 11, SIGSEGV)", "it exited with
    // status 1".
    static std::string describeExit(int status);

private:
    SceneHostProcess(pid_t pid, std::shared_ptr<bool> ended);

    pid_t pid_;
    std::shared_ptr<bool> ended_;
    std::shared_ptr<std::function<void(int)>> onExit_;
};

}  // namespace vorlith
