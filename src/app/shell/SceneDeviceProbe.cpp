/*
 * Finds out whether live scenes can be drawn here, preferably in a separate program, so that a
 * graphics driver that crashes or hangs does not take the application with it. SceneDeviceProbe
 * starts the probe in the background, and settle() stores the answer and passes it to those
 * waiting. The child's reply is one tab-separated line, in the form that line() writes and
 * fromLine() reads. Failures on the way become an answer without a device, with the reason as its
 * detail. The set of running children is shared between threads under runningMutex.
 */
#include "app/shell/SceneDeviceProbe.h"

#include "platform/process/ProgramModule.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

extern char** environ;

namespace vorlith {
namespace {

// The probe programs running now. A child stays ours to signal until it is reaped, so no
// other process can take its pid meanwhile.
std::mutex runningMutex;
// Callers must hold runningMutex for as long as they use the returned set.
std::set<pid_t>& running() {
    static std::set<pid_t> children;
    return children;
}

// Tabs separate the fields and a newline ends the answer, so neither may occur inside the detail
// text.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

SceneDeviceAnswer noDevice(std::string why) {
    return {.drawsScenes = false, .graphicsDevice = false, .detail = std::move(why)};
}

std::string howItEnded(int status) {
    if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
    return "it ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

SceneDeviceAnswer SceneDeviceAnswer::of(const SceneDevice& device) {
    if (device.device) return {.drawsScenes = true, .graphicsDevice = true, .detail = device.device->name()};
    return {.drawsScenes = false, .graphicsDevice = device.graphicsDevice, .detail = device.reason};
}

// A device named "GPU A" gives "draws", a tab and "GPU A". Without one, the middle field tells
// whether there is a graphics device at all: "none", tab, "1", tab, reason.
std::string SceneDeviceAnswer::line() const {
    if (drawsScenes) return "draws\t" + oneLine(detail);
    return std::string("none\t") + (graphicsDevice ? "1" : "0") + "\t" + oneLine(detail);
}

// Takes the line with or without its newline and refuses whatever does not match exactly, so stray
// output is not mistaken for an answer. A further tab is refused in both forms; an empty detail is
// refused for "draws" but accepted for "none".
std::optional<SceneDeviceAnswer> SceneDeviceAnswer::fromLine(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.starts_with("draws\t")) {
        // Six characters: the word "draws" and its tab.
        line.remove_prefix(6);
        if (line.empty() || line.find('\t') != std::string_view::npos) return std::nullopt;
        return SceneDeviceAnswer{.drawsScenes = true, .graphicsDevice = true, .detail = std::string(line)};
    }
    for (const bool graphicsDevice : {false, true}) {
        const std::string_view head = graphicsDevice ? "none\t1\t" : "none\t0\t";
        if (!line.starts_with(head)) continue;
        line.remove_prefix(head.size());
        if (line.find('\t') != std::string_view::npos) return std::nullopt;
        return SceneDeviceAnswer{.drawsScenes = false, .graphicsDevice = graphicsDevice, .detail = std::string(line)};
    }
    return std::nullopt;
}

SceneDeviceAnswer probeInProgram(const std::filesystem::path& program, std::chrono::milliseconds limit) {
    int output[2];
    // Both ends close on exec. The child keeps just the copy made on its standard output, because
    // dup2 does not carry the close-on-exec flag over.
    if (pipe2(output, O_CLOEXEC) != 0)
        return noDevice("the scene device probe could not start: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The application blocks the termination signals to read them on its main loop; the
    // probe ends on them as any program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The attributes keep their own copy of the set, so `signals` can be filled again below for
    // the signals that go back to their default action.
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    // Counted among the running ones as it starts, so that no end asked for meanwhile misses it.
    std::unique_lock starting(runningMutex);
    const int started = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    if (started == 0) running().insert(child);
    starting.unlock();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading would never see the end of the output when
    // the child exits without answering.
    close(output[1]);
    if (started != 0) {
        close(output[0]);
        return noDevice("the scene device probe " + path + " could not start: " + std::strerror(started));
    }

    // One deadline covers both reading the answer and waiting for the exit, so the two together
    // stay within the limit. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    };
    // The answer is one short line: read up to its end, the end of the output or the limit.
    std::string text;
    // The size bound stops a child that writes on and on without a newline. It is tested before
    // each read of up to 512 bytes, so the text can reach 4095 + 512 = 4607 bytes at most.
    while (text.find('\n') == std::string::npos && text.size() < 4096 && left() > 0) {
        pollfd ready{.fd = output[0], .events = POLLIN, .revents = 0};
        const int polled = poll(&ready, 1, static_cast<int>(left()));
        if (polled < 0 && errno != EINTR) break;
        // A timeout or an interrupted poll goes back to the loop condition, which checks the time
        // left.
        if (polled <= 0) continue;
        char buffer[512];
        const ssize_t count = read(output[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(output[0]);
    // It ends by itself once it has answered; one that does not by the limit is ended.
    int status = 0;
    pid_t ended = 0;
    // waitpid comes first in the condition, so a child that has already exited is reaped even when
    // no time is left.
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && left() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool overdue = ended == 0;
    if (overdue) {
        // SIGKILL cannot be caught or ignored, so the waitpid after it may block. That call also
        // reaps the child, which would otherwise remain as a zombie.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    {
        const std::lock_guard lock(runningMutex);
        running().erase(child);
    }
    // The answer stands even when the program ends badly after giving it (a driver that
    // falls over at exit).
    if (auto answer = SceneDeviceAnswer::fromLine(text.substr(0, text.find('\n')))) return *answer;
    if (overdue)
        return noDevice("the scene device probe gave no answer within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    return noDevice("the scene device probe gave no answer (" + howItEnded(status) + ")");
}

// Only signals the children. The probeInProgram() call that started each one notices the exit,
// reaps it and removes it from the set.
void endRunningProbePrograms() {
    const std::lock_guard lock(runningMutex);
    for (const pid_t child : running()) kill(child, SIGKILL);
}

SceneDeviceAnswer probeSystemSceneDevice() {
    std::filesystem::path program;
    try {
        program = platform::programFolder() / kSceneDeviceProbeProgram;
    } catch (const platform::ProgramModuleError&) {
    }
    std::error_code error;
    // The error code form returns false instead of throwing when the path cannot be examined. With
    // no probe program to run, the device is looked for inside this process instead.
    if (!program.empty() && std::filesystem::is_regular_file(program, error))
        return probeInProgram(program, std::chrono::seconds(60));
    return SceneDeviceAnswer::of(systemSceneDevice());
}

SceneDeviceProbe::SceneDeviceProbe(platform::Scheduler& scheduler, platform::Workers& workers, platform::Logger log,
                                   Probe probe)
    : log_(std::move(log)) {
    platform::runInBackground(
        workers, scheduler, platform::TaskPriority::userInitiated, [probe = std::move(probe)] { return probe(); },
        lifetime_.wrap([this](platform::BackgroundResult<SceneDeviceAnswer>& result) {
            if (result.hasValue()) return settle(std::move(result.value()));
            // An exception from the probe is turned into an ordinary answer, so that those in the
            // waiting list still hear something.
            std::string why = "the probe failed";
            try {
                std::rethrow_exception(result.error());
            } catch (const std::exception& error) {
                why += ": " + std::string(error.what());
            } catch (...) {
            }
            settle(noDevice(std::move(why)));
        }));
}

// A worker may still be waiting for its child. Killing the child lets that call return soon
// instead of at its limit, which is 60 s for the system probe.
SceneDeviceProbe::~SceneDeviceProbe() { endRunningProbePrograms(); }

// Calls back at once, within this call, when the answer is known; otherwise settle() does it
// later. Callers must be ready for both.
void SceneDeviceProbe::whenSettled(std::function<void(const SceneDeviceAnswer&)> settled) {
    if (answer_) return settled(*answer_);
    waiting_.push_back(std::move(settled));
}

void SceneDeviceProbe::settle(SceneDeviceAnswer answer) {
    answer_ = std::move(answer);
    if (answer_->drawsScenes)
        log_.notice("Live scenes draw on {}", answer_->detail);
    else
        log_.notice("Live scenes show their stills: {}", answer_->detail);
    // The list is emptied before the calls, so a callback may call whenSettled() again without
    // disturbing the loop. It is then answered directly, since answer_ is already set.
    for (auto& settled : std::exchange(waiting_, {})) settled(*answer_);
}

}  // namespace vorlith
