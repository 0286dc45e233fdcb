/*
 * Plays the agent's side against a real extension process: it spawns the program with a bound
 * socket as descriptor 3, connects to that socket's path and exchanges messages over the link.
 * `launch()` has to come before `connect()`, because it creates the socket. On a connection, each
 * wait goes through `readOne()`, which takes one message and sorts it into push or reply, while
 * the callers loop over it against a fixed deadline. Pushes are therefore recorded and answered
 * only while such a wait runs. The process methods share `pid_`, which is above 0 from a
 * successful spawn until the child has been reaped.
 */
#include "extension/simulator/AgentSimulator.h"

#include "platform/base/Error.h"
#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace vorlith {

using platform::XpcMessage;
using platform::XpcValue;

// Waits for one message and reports what became of it. With a null `reply`, a reply is read and
// dropped, yet still counts as `Read::message`, so callers that only watch for pushes or a close
// keep looping.
SimulatedConnection::Read SimulatedConnection::readOne(std::chrono::milliseconds timeout,
                                                       std::optional<XpcMessage>* reply) {
    pollfd entry{socket_.descriptor(), POLLIN, 0};
    int ready;
    do ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return Read::timedOut;
    std::optional<platform::XpcSocket::Received> received;
    try {
        received = socket_.receive();
    } catch (const platform::XpcTransportError&) {
        // A transport error while receiving counts as a closed link, the same as an orderly end,
        // so `waitForClose()` returns true for both.
        return Read::closed;
    }
    if (!received) return Read::closed;
    auto& message = received->message;
    if (message.type == XpcMessage::Type::call) {
        pushes_.push_back(message);
        // The answer carries the push's own serial, which is how the sender can match it, and a
        // single null value as its result.
        socket_.send(XpcMessage{XpcMessage::Type::reply, message.serial, "", {XpcValue()}});
    } else if (reply) {
        *reply = std::move(message);
        // Replaces whatever an earlier reply brought, so `takeDescriptors()` has to be called
        // before the next reply is read.
        descriptors_ = std::move(received->descriptors);
    }
    return Read::message;
}

namespace {

// Turns a fixed deadline into the time still left, so several reads share one timeout: with 10 s
// in total, a push after 4 s leaves 6 s for the reply.
std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because `poll` takes a negative timeout as "wait without limit". At 0 it still
    // picks up a message that has already arrived.
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

std::vector<XpcValue> SimulatedConnection::call(const std::string& selector, std::vector<XpcValue> arguments,
                                                std::chrono::milliseconds timeout) {
    // Serials start at 1 and rise by one per call, so no two calls on a connection share one.
    const auto serial = nextSerial_++;
    socket_.send(XpcMessage{XpcMessage::Type::call, serial, selector, std::move(arguments)});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::optional<XpcMessage> reply;
        switch (readOne(leftUntil(deadline), &reply)) {
            case Read::closed: throw platform::XpcTransportError("The extension closed the link");
            case Read::timedOut: throw platform::XpcTransportError("No reply to " + selector);
            case Read::message:
                // Pushes leave `reply` empty and the loop goes on. A reply with another serial is
                // skipped too: if call 3 timed out, its late answer must not be taken for the
                // answer to call 4.
                if (reply && reply->serial == serial) return std::move(reply->values);
        }
    }
}

platform::SurfaceBuffer SimulatedConnection::acquireFramebuffer(const XpcValue& id, const XpcValue& request) {
    auto reply = call("acquireWithId:request:reply:", {id, request});
    // Taken right after the call, before anything else can read another reply and replace them.
    auto descriptors = takeDescriptors();
    const XpcValue* framebuffer = reply.empty() ? nullptr : reply[0].field("framebuffer");
    // The field holds an index into the descriptors that came with the reply, not a descriptor
    // number. With one descriptor only index 0 passes; the check keeps the lookup below within the
    // vector.
    if (!framebuffer || framebuffer->kind != XpcValue::Kind::descriptor ||
        framebuffer->unsigned32 >= descriptors.size())
        throw Error("The acquire reply names no framebuffer");
    return platform::SurfaceBuffer::map(std::move(descriptors[framebuffer->unsigned32]));
}

bool SimulatedConnection::waitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pushes that arrive meanwhile are still recorded and answered, and replies are discarded,
        // until the link closes or the deadline passes.
        switch (readOne(leftUntil(deadline), nullptr)) {
            case Read::closed: return true;
            case Read::timedOut: return false;
            case Read::message: break;
        }
    }
}

// `count` is a total since the connection was made, not a number of new pushes. If 2 are already
// recorded, waiting for 2 returns true without reading, and waiting for one more means passing 3.
bool SimulatedConnection::waitForPushes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pushes_.size() < count)
        if (readOne(leftUntil(deadline), nullptr) != Read::message) break;
    return pushes_.size() >= count;
}

AgentSimulator::AgentSimulator(std::filesystem::path executable, std::filesystem::path home)
    : executable_(std::move(executable)), home_(std::move(home)), socketPath_(home_ / "agent.sock") {}

AgentSimulator::~AgentSimulator() {
    // A child still running is ended with SIGKILL and reaped, so the simulator leaves no process
    // behind when an exception unwinds past it.
    if (pid_ > 0) kill();
}

std::filesystem::path AgentSimulator::dataFolder() const { return home_ / ".local" / "share" / "Vorlith"; }

std::filesystem::path AgentSimulator::extensionFolder() const { return dataFolder() / "WallpaperExtension"; }

pid_t AgentSimulator::launch() {
    // One child at a time: `pid_` is the only record of it, and a second launch would lose the
    // first. `waitForExit()` clears it, after which launching again is possible.
    if (pid_ > 0) throw Error("The extension is running already");
    // The socket lies directly in the home folder, so the folder must exist before the bind.
    platform::createDirectories(home_);
    auto listener = platform::XpcListener::bind(socketPath_);

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // These are dropped from the inherited environment so that the caller's own values can't
        // reach the child. Without `XDG_DATA_HOME`, the XDG default of `$HOME/.local/share`
        // applies, which is the place `dataFolder()` names.
        const auto replaced = {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "LISTEN_FDS=", "LISTEN_PID="};
        // The names include the equals sign, so `HOME=/x` is dropped while a variable such as
        // `HOMEPAGE=/x` is kept.
        if (std::none_of(replaced.begin(), replaced.end(), [&](const char* name) { return text.starts_with(name); }))
            variables.emplace_back(text);
    }
    variables.push_back("HOME=" + home_.string());
    variables.push_back("XDG_RUNTIME_DIR=" + home_.string());
    // By the systemd socket activation convention, passed descriptors start at 3, so a count of 1
    // means descriptor 3 alone.
    variables.push_back("LISTEN_FDS=1");
    std::vector<char*> environment;
    // These pointers lead into the strings of `variables`, which must not grow or change from here
    // until the spawn has returned.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    // dup2 onto 3 clears close-on-exec, except when the socket already is 3.
    platform::FileDescriptor moved(::fcntl(listener.descriptor(), F_DUPFD_CLOEXEC, 4));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // `moved` is at least 4, so source and target always differ and the child gets a true copy at
    // 3 that survives the exec. The original and `moved` are close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, moved.get(), 3);
    std::string program = executable_.string();
    char* arguments[] = {program.data(), nullptr};
    pid_t pid = 0;
    int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // `posix_spawn` returns the error number itself instead of setting `errno`. `pid_` is still 0
    // here, so a failed start can be retried.
    if (result != 0) throw Error("Can't start " + program + ": " + std::strerror(result));
    pid_ = pid;
    return pid;
}

std::unique_ptr<SimulatedConnection> AgentSimulator::connect() {
    return std::make_unique<SimulatedConnection>(platform::XpcSocket::connect(socketPath_));
}

std::optional<int> AgentSimulator::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    // A pidfd turns readable when the child ends, so the wait needs no polling.
    platform::FileDescriptor child(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    // Without a valid pidfd, for instance on a kernel that lacks the call, the `poll` is skipped
    // and `waitpid` below does the waiting.
    if (child.valid()) {
        pollfd entry{child.get(), POLLIN, 0};
        int ready;
        do ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        while (ready < 0 && errno == EINTR);
        // On a timeout `pid_` stays set, so the child can still be waited for again or killed.
        if (ready == 0) return std::nullopt;
    }
    int status = 0;
    // The `poll` only tells that the child has ended; this collects its status and frees the
    // process entry.
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    // Once reaped, the number may be given to another process, so it must not be signalled any
    // more.
    pid_ = 0;
    // An exit with status 3 gives 3; death by SIGKILL (9) gives 137 and by SIGTERM (15) gives 143,
    // as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AgentSimulator::terminate() {
    ::kill(pid_, SIGTERM);
    // The child gets ten seconds to end by itself. After that it is killed, and the result is then
    // usually 137 rather than a status of its own.
    if (auto status = waitForExit(std::chrono::seconds(10))) return *status;
    return kill();
}

int AgentSimulator::kill() {
    ::kill(pid_, SIGKILL);
    // -1 stands for a child whose status could not be collected, a value that `waitForExit()`
    // itself does not produce.
    return waitForExit(std::chrono::seconds(10)).value_or(-1);
}

XpcValue AgentSimulator::surfaceID(const Uuid& id) {
    return XpcValue::object("WallpaperIDXPC", {{"identifier", XpcValue::ofUuid(id)}});
}

XpcValue AgentSimulator::creationRequest(std::uint32_t displayID, const std::string& presentationMode,
                                         ActivityState activity, bool isPreview, double width, double height,
                                         double scale) {
    // Size, scale and display number sit one level down, inside `destination`, while mode,
    // activity and preview flag belong to the request itself.
    return XpcValue::object(
        "WallpaperCreationRequestXPC",
        {{"destination",
          XpcValue::object("WallpaperCreationRequestXPC", {{"size", XpcValue::ofSize(width, height)},
                                                           {"scaleFactor", XpcValue::ofReal(scale)},
                                                           {"directDisplayID", XpcValue::ofUInt32(displayID)}})},
         {"presentationMode", XpcValue::enumCase(presentationMode)},
         {"activityState", XpcValue::enumCase(activity == ActivityState::suspended ? "suspended" : "active")},
         {"isPreview", XpcValue::ofBool(isPreview)}});
}

}  // namespace vorlith
