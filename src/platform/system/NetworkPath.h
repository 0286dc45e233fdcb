#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorlith::platform {

// Whether the network can be reached: `requiresConnection` when a connection is being
// made and will be usable once it is up.
enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

// Follows the network path. Updates arrive on the main thread, the first one soon after
// `start`, then one for every change the system reports (possibly to the same status).
class NetworkPathMonitor {
public:
    virtual ~NetworkPathMonitor() = default;
    // Once only.
    virtual void start(std::function<void(NetworkPathStatus)> update) = 0;
};

// NetworkManager's state over the system bus when it runs, else the kernel's routing
// table through rtnetlink: a default route means the network can be reached.
std::unique_ptr<NetworkPathMonitor> makeLinuxNetworkPathMonitor(std::optional<std::string> busAddress = std::nullopt);

// NetworkManager's `State` as a path: connected (locally, to the site or globally) is
// satisfied, connecting requires a connection, anything else is unsatisfied; none for
// "unknown", which NetworkManager gives when it cannot tell.
std::optional<NetworkPathStatus> pathFromNetworkManagerState(std::uint32_t state);

// Whether the netlink reply in `messages` (a dump of routes) holds a default route of the
// main table. Malformed messages end the reading.
bool routeDumpHasDefaultRoute(std::span<const std::uint8_t> messages);

}  // namespace vorlith::platform
