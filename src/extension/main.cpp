// The wallpaper extension: started by the wallpaper agent with a listening socket as
// descriptor 3 (LISTEN_FDS=1), or by hand, listening in the user's runtime folder. It hosts
// the agent's surfaces until the agent lets go of them or sends SIGTERM.
//
// Started by a screen locker (xsecurelock, XScreenSaver) with XSCREENSAVER_WINDOW set, it
// is a screen-saver module instead: it plays the lock screen in that window until SIGTERM.

#include "extension/Agent.h"
#include "extension/CompositedSurface.h"
#include "extension/Config.h"
#include "extension/ExtensionPaths.h"
#include "extension/ExtensionServices.h"
#include "extension/PrivateTypes.h"
#include "extension/ScreenSaver.h"
#include "extension/SettingsTiles.h"
#include "extension/Stills.h"
#include "platform/base/BuildInfo.h"
#include "platform/files/AtomicFile.h"
#include "platform/notify/FileChangeNotifier.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/TerminationSignals.h"
#include "platform/screensaver/ScreenSaverWindow.h"
#include "platform/system/PowerSource.h"
#include "platform/system/ThermalSource.h"
#include "platform/x11/XRandrMonitorSource.h"
#include "platform/xpc/XpcSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace vorlith;

// The socket the agent handed over, by the convention socket activation uses.
std::optional<platform::XpcListener> inheritedListener() {
    const char* count = std::getenv("LISTEN_FDS");
    if (!count || std::string_view(count) != "1") return std::nullopt;
    if (const char* pid = std::getenv("LISTEN_PID"); pid && std::to_string(::getpid()) != pid) return std::nullopt;
    // Anything but a listening packet socket would wake the loop forever with nothing to accept.
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        throw Error("Descriptor 3 is not a packet socket");
    length = sizeof listening;
    if (::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        throw Error("Descriptor 3 is not listening");
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    return platform::XpcListener(platform::FileDescriptor(3));
}

platform::XpcListener manualListener() {
    auto path = manualSocketPath();
    if (!path) throw Error("No XDG_RUNTIME_DIR to listen in");
    platform::createDirectories(path->parent_path());
    ::chmod(path->parent_path().c_str(), 0700);
    return platform::XpcListener::bind(*path);
}

}  // namespace

int main() {
    if (const char* window = std::getenv("XSCREENSAVER_WINDOW")) {
        auto id = platform::ScreenSaverWindow::parseWindowID(window);
        if (!id) {
            Agent::log().error("XSCREENSAVER_WINDOW is not a window id: {}", window);
            return 1;
        }
        // Ended at once once its surfaces have stopped, as the extension's own exit is: the
        // media library's threads still hold buffers that static teardown would race.
        const int status = runScreenSaver(*id);
        std::fflush(nullptr);
        ::_exit(status);
    }
    platform::TerminationSignals::block();
    try {
        // Before the run is recorded: a run that cannot listen has nothing to count.
        auto inherited = inheritedListener();
        auto listener = inherited ? std::move(*inherited) : manualListener();
        platform::MainLoop loop;
        const auto directory = extensionDirectory();
        auto power = platform::makeLinuxPowerSource(loop);
        power->watch([] {});
        auto thermal = platform::makeSysfsThermalSource(loop);
        thermal->watch([] {});
        platform::FileChangeNotifier notifier(directory, loop);

        platform::XRandrMonitorSource monitors;
        auto displayKeys = ExtensionServices::monitorDisplayKeys(monitors);
        std::optional<std::string> build;
        if (std::string_view(buildinfo::buildNumber).size()) build = buildinfo::buildNumber;
        const std::string provider = std::string(buildinfo::bundleIdentifier) + ".WallpaperExtension";
        SettingsTiles tiles({.folder = SettingsTiles::documentsFolder(provider),
                             .provider = provider,
                             .languages = SettingsTiles::preferredLanguages()});
        // The surfaces' host is the agent they are made for.
        SurfaceHost* host = nullptr;
        Agent agent(Agent::Setup{
            .directory = directory,
            .queue = loop,
            .now = [] { return std::chrono::system_clock::now(); },
            .build = build,
            .pid = static_cast<std::int32_t>(::getpid()),
            .isAlive = WallpaperExtensionState::processExists,
            .missingRequiredClasses = PrivateTypes::missingRequiredClasses(PrivateTypes::linkKnows),
            .notifier = &notifier,
            .conditions = ExtensionServices::conditions(*power, *thermal),
            .makeSurface = [&](std::uint32_t contextId, const AgentRequest& request) -> std::unique_ptr<Surface> {
                return CompositedSurface::withFramebuffer(contextId, request,
                                                          CompositedSurface::Setup{
                                                              .host = *host,
                                                              .queue = loop,
                                                              .makePlayer = ExtensionServices::gstPlayers(loop),
                                                              .probe = ExtensionServices::probeVideo,
                                                              .displayKey = displayKeys,
                                                          });
            },
            .settingsViewModels =
                [&] {
                    std::optional<std::string> still;
                    if (const auto& manifest = host->manifest())
                        if (auto entry = manifest->entry(std::nullopt)) still = entry->still;
                    return tiles.viewModels(still);
                },
            .decodeStill = Stills::decode,
            .exit = [] { ::_exit(0); },
        });
        host = &agent;
        agent.start();
        platform::TerminationSignals signals([&](int) { agent.terminate(); });

        Config config(agent, platform::XpcPeerCheck(agentExecutables(VORLITH_AGENT_EXECUTABLES), ::getuid()), loop);
        config.listen(std::move(listener));
        loop.run();
    } catch (const std::exception& error) {
        Agent::log().error("Can't run: {}", error.what());
        return 1;
    }
    return 0;
}
