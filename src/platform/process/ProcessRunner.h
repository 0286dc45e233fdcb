#pragma once

#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// One started child program. Cancelling asks it to end (SIGTERM to its process group) and,
// when it has not ended after the runner's grace period, ends it (SIGKILL to the group), so
// a hung child or a grandchild holding the pipes cannot keep the run waiting for ever.
// Main thread only. Dropping the handle does not cancel the run.
class ProcessRun {
public:
    struct State;

    ProcessRun() = default;
    explicit ProcessRun(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void cancel();
    // True from the start until the completion has been delivered.
    bool isRunning() const;
    // The child's process id, or -1 when it never started.
    int processId() const;

private:
    std::shared_ptr<State> state_;
};

// Runs external programs to completion: no shell, the argument vector passed as it is,
// standard input the null device, standard output streamed line by line, and a bounded
// tail of standard error kept. The child inherits the environment and working folder.
class ProcessRunner {
public:
    struct Result {
        // The exit code, or the number of the signal that ended the program.
        int status = 0;
        // The last `stderrLimit` bytes of standard error at most, cut to begin at a line
        // start when the cut left a newline in them; invalid UTF-8 becomes U+FFFD.
        std::string stderr;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // Called on the run's reader thread, never on the main thread, one line at a time in
    // output order. Lines split at LF only: a CR before it stays, empty lines are delivered,
    // and an unfinished last line is delivered at the end of the output.
    using LineCallback = std::function<void(const std::string& line)>;
    // Called on the main thread exactly once: with the result, with `CancellationError` when
    // the run was cancelled (even if the program had already exited), or with
    // `ProcessError` when the program could not be started.
    using Completion = std::function<void(BackgroundResult<Result>& result)>;

    static constexpr Duration defaultTerminationGrace = std::chrono::seconds(5);

    // `scheduler` must outlive every run; the grace period is measured on it.
    explicit ProcessRunner(Scheduler& scheduler, Duration terminationGrace = defaultTerminationGrace)
        : scheduler_(scheduler), terminationGrace_(terminationGrace) {}

    // Starts `executable` (a path, never looked up on PATH). Main thread only.
    [[nodiscard]] ProcessRun run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                 std::size_t stderrLimit, LineCallback onStdoutLine, Completion completion);

private:
    Scheduler& scheduler_;
    Duration terminationGrace_;
};

// The collected output of a run, usable from any thread: `appendStderr` keeps the tail,
// `appendStdout` cuts lines. Exposed for tests of the cutting rules without a child.
class ProcessOutput {
public:
    ProcessOutput(std::size_t stderrLimit, ProcessRunner::LineCallback onStdoutLine)
        : stderrLimit_(stderrLimit), onStdoutLine_(std::move(onStdoutLine)) {}

    void appendStdout(std::string_view bytes);
    void flushStdout();
    void appendStderr(std::string_view bytes);
    std::string stderrText() const;

private:
    std::size_t stderrLimit_;
    ProcessRunner::LineCallback onStdoutLine_;
    std::string stdoutBuffer_;
    std::string stderrBuffer_;
};

}  // namespace vorlith::platform
