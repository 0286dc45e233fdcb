#include "platform/process/ProcessRunner.h"

#include "platform/base/Utf8.h"
#include "platform/files/FileDescriptor.h"
#include "platform/process/CancellationError.h"
#include "platform/process/ProcessError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace vorlith::platform {

void ProcessOutput::appendStdout(std::string_view bytes) {
    if (!onStdoutLine_) return;
    stdoutBuffer_.append(bytes);
    std::size_t start = 0;
    for (auto newline = stdoutBuffer_.find('\n'); newline != std::string::npos;
         newline = stdoutBuffer_.find('\n', start)) {
        onStdoutLine_(repairUtf8(std::string_view(stdoutBuffer_).substr(start, newline - start)));
        start = newline + 1;
    }
    stdoutBuffer_.erase(0, start);
}

void ProcessOutput::flushStdout() {
    if (!onStdoutLine_ || stdoutBuffer_.empty()) return;
    onStdoutLine_(repairUtf8(stdoutBuffer_));
    stdoutBuffer_.clear();
}

void ProcessOutput::appendStderr(std::string_view bytes) {
    stderrBuffer_.append(bytes);
    if (stderrBuffer_.size() <= stderrLimit_) return;
    std::string_view tail = std::string_view(stderrBuffer_).substr(stderrBuffer_.size() - stderrLimit_);
    if (auto newline = tail.find('\n'); newline != std::string_view::npos) tail.remove_prefix(newline + 1);
    stderrBuffer_ = std::string(tail);
}

std::string ProcessOutput::stderrText() const { return repairUtf8(stderrBuffer_); }

// Shared by the handle (main thread), the reader thread and the kill timer. `mutex` guards
// `reaped`, so a signal never reaches a process id the system may already have reused.
struct ProcessRun::State {
    Scheduler* scheduler = nullptr;
    Duration terminationGrace{};
    pid_t pid = -1;

    std::mutex mutex;
    bool reaped = false;

    // Main thread only.
    bool cancelled = false;
    bool completed = false;
    ProcessRunner::Completion completion;
    Timer killTimer;

    void signalGroup(int signalNumber) {
        std::lock_guard lock(mutex);
        // The child leads its own process group, so this reaches what it started as well.
        if (!reaped && pid > 0) ::kill(-pid, signalNumber);
    }

    void complete(BackgroundResult<ProcessRunner::Result> result) {
        completed = true;
        killTimer.cancel();
        auto completionToCall = std::move(completion);
        completion = nullptr;
        if (completionToCall) completionToCall(result);
    }
};

void ProcessRun::cancel() {
    if (!state_ || state_->completed || state_->cancelled) return;
    state_->cancelled = true;
    state_->signalGroup(SIGTERM);
    std::weak_ptr<State> weak = state_;
    state_->killTimer = state_->scheduler->after(state_->terminationGrace, [weak] {
        if (auto state = weak.lock()) state->signalGroup(SIGKILL);
    });
}

bool ProcessRun::isRunning() const { return state_ && !state_->completed; }

int ProcessRun::processId() const { return state_ ? state_->pid : -1; }

namespace {

std::string describeErrno(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe() {
    // Close-on-exec, so a child started meanwhile by another run does not hold our write
    // ends and keep the end of output from ever arriving.
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw ProcessError(describeErrno("Could not create a pipe", errno));
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Owns the attribute objects of posix_spawn so every exit path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

pid_t spawnChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments, int stdoutFd,
                 int stderrFd) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, stderrFd, STDERR_FILENO);

    // The application blocks the termination signals to read them on its main loop, and a
    // blocked or ignored signal stays so across exec: without this the child could not be
    // asked to stop.
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signalNumber);
    }
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    std::string program = executable.string();
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) throw ProcessError(describeErrno(("Could not start " + program).c_str(), error));
    return pid;
}

int terminationStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

// Reads both pipes to their end, then waits for the child. The child is reaped only after
// the pipes have ended, so while anything of its group still holds them, the group's id
// stays reserved and a cancellation can reach it.
void pump(const std::shared_ptr<ProcessRun::State>& state, FileDescriptor stdoutRead, FileDescriptor stderrRead,
          ProcessOutput& output) {
    std::array<pollfd, 2> fds{pollfd{stdoutRead.get(), POLLIN, 0}, pollfd{stderrRead.get(), POLLIN, 0}};
    std::array<char, 65536> buffer{};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; stop reading rather than spin
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0) continue;
            const auto count = ::read(fds[index].fd, buffer.data(), buffer.size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) {
                fds[index].fd = -1;
                if (index == 0) output.flushStdout();
                continue;
            }
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            if (index == 0) {
                output.appendStdout(bytes);
            } else {
                output.appendStderr(bytes);
            }
        }
    }
    stdoutRead.reset();
    stderrRead.reset();

    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int waitStatus = 0;
    {
        std::lock_guard lock(state->mutex);
        while (::waitpid(state->pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        state->reaped = true;
    }
    ProcessRunner::Result result{terminationStatus(waitStatus), output.stderrText()};
    state->scheduler->post([state, result = std::move(result)]() mutable {
        if (state->cancelled) {
            state->complete(BackgroundResult<ProcessRunner::Result>(std::make_exception_ptr(CancellationError())));
        } else {
            state->complete(BackgroundResult<ProcessRunner::Result>(std::move(result)));
        }
    });
}

}  // namespace

ProcessRun ProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              std::size_t stderrLimit, LineCallback onStdoutLine, Completion completion) {
    auto state = std::make_shared<ProcessRun::State>();
    state->scheduler = &scheduler_;
    state->terminationGrace = terminationGrace_;
    state->completion = std::move(completion);

    auto fail = [&](std::exception_ptr error) {
        scheduler_.post([state, error] { state->complete(BackgroundResult<Result>(error)); });
        return ProcessRun(state);
    };

    try {
        Pipe out = makePipe();
        Pipe err = makePipe();
        state->pid = spawnChild(executable, arguments, out.write.get(), err.write.get());
        // Our copies of the write ends must go, or the end of output never comes.
        out.write.reset();
        err.write.reset();
        try {
            std::thread([state, outRead = std::move(out.read), errRead = std::move(err.read), stderrLimit,
                         onStdoutLine = std::move(onStdoutLine)]() mutable {
                ProcessOutput output(stderrLimit, std::move(onStdoutLine));
                pump(state, std::move(outRead), std::move(errRead), output);
            }).detach();
        } catch (const std::system_error& error) {
            ::kill(-state->pid, SIGKILL);
            int ignored = 0;
            ::waitpid(state->pid, &ignored, 0);
            state->reaped = true;
            throw ProcessError(std::string("Could not watch the child program: ") + error.what());
        }
    } catch (const ProcessError&) {
        return fail(std::current_exception());
    }
    return ProcessRun(state);
}

}  // namespace vorlith::platform
