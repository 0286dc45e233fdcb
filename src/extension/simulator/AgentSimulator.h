#pragma once

#include "lockscreen/ActivityState.h"
#include "platform/values/Uuid.h"
#include "platform/xpc/SurfaceBuffer.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcSocket.h"

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// One connection of the simulated wallpaper agent to the extension. Calls wait for their
// reply; calls the extension makes back meanwhile (settings tiles) are recorded and
// answered.
class SimulatedConnection {
public:
    explicit SimulatedConnection(platform::XpcSocket socket) : socket_(std::move(socket)) {}

    // The reply's values. Throws `XpcTransportError` when the extension closes the link or
    // does not answer within `timeout`.
    std::vector<platform::XpcValue> call(const std::string& selector, std::vector<platform::XpcValue> arguments,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads what the extension sends for up to `timeout`; true when it closed the link.
    bool waitForClose(std::chrono::milliseconds timeout);
    // Waits until at least `count` pushes have been recorded.
    bool waitForPushes(std::size_t count, std::chrono::milliseconds timeout);

    // The calls the extension made back, in order.
    const std::vector<platform::XpcMessage>& pushes() const { return pushes_; }
    // The descriptors that came with the latest reply, handed over.
    std::vector<platform::FileDescriptor> takeDescriptors() { return std::move(descriptors_); }

    // Acquires a surface and maps the framebuffer its reply names. Throws `Error` when the
    // reply has none or the framebuffer is not one to trust.
    platform::SurfaceBuffer acquireFramebuffer(const platform::XpcValue& id, const platform::XpcValue& request);

private:
    enum class Read { message, timedOut, closed };
    // Handles one message: a push is recorded and answered, a reply handed out.
    Read readOne(std::chrono::milliseconds timeout, std::optional<platform::XpcMessage>* reply);

    platform::XpcSocket socket_;
    std::uint64_t nextSerial_ = 1;
    std::vector<platform::XpcMessage> pushes_;
    std::vector<platform::FileDescriptor> descriptors_;
};

// The wallpaper agent, simulated: it starts the extension with a listening socket in a
// home of its own, connects to it, and ends it in order (SIGTERM) or by killing it, the
// way a crash would.
class AgentSimulator {
public:
    // `home` becomes the extension's HOME; its data lives beneath it.
    AgentSimulator(std::filesystem::path executable, std::filesystem::path home);
    ~AgentSimulator();
    AgentSimulator(const AgentSimulator&) = delete;
    AgentSimulator& operator=(const AgentSimulator&) = delete;

    // Starts the extension; throws `Error` when it cannot.
    pid_t launch();
    pid_t pid() const { return pid_; }
    std::unique_ptr<SimulatedConnection> connect();
    // Exit status (or 128 + signal) once it ended within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    int terminate();
    int kill();

    std::filesystem::path dataFolder() const;
    const std::filesystem::path& socketPath() const { return socketPath_; }
    std::filesystem::path extensionFolder() const;

    // A surface id object as the agent sends it.
    static platform::XpcValue surfaceID(const Uuid& id);
    // A creation request for one display.
    static platform::XpcValue creationRequest(std::uint32_t displayID, const std::string& presentationMode,
                                              ActivityState activity = ActivityState::active, bool isPreview = false,
                                              double width = 1920, double height = 1080, double scale = 2);

private:
    std::filesystem::path executable_;
    std::filesystem::path home_;
    std::filesystem::path socketPath_;
    pid_t pid_ = 0;
};

}  // namespace vorlith
