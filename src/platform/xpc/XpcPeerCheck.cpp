/*
 * Decides whether the process at the other end of a local socket may connect. The constructor
 * resolves the listed programs once, `identify` collects what the kernel knows of the peer, and
 * `refusal` compares the two without touching the system again.
 */
#include "platform/xpc/XpcPeerCheck.h"

#include <sys/socket.h>
#include <algorithm>

namespace vorlith::platform {
namespace {

// Resolving fails for a path that doesn't exist; it is then kept as given.
std::filesystem::path canonicalOrSelf(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical;
}

}  // namespace

// Links are resolved because /proc names the real file, so a listed symlink would otherwise never
// match.
XpcPeerCheck::XpcPeerCheck(std::vector<std::filesystem::path> executables, uid_t uid) : uid_(uid) {
    for (const auto& executable : executables)
        if (!executable.empty()) executables_.push_back(canonicalOrSelf(executable));
}

std::optional<XpcPeer> XpcPeerCheck::identify(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    XpcPeer peer{credentials.pid, credentials.uid, {}};
    if (credentials.pid > 0) {
        std::error_code error;
        auto target = std::filesystem::read_symlink("/proc/" + std::to_string(credentials.pid) + "/exe", error);
        // An unreadable link leaves the path empty, which `refusal` reports as its own reason.
        if (!error) peer.executable = target;
    }
    return peer;
}

std::optional<std::string> XpcPeerCheck::refusal(const XpcPeer& peer) const {
    if (peer.pid <= 0) return "its process is unknown";
    if (peer.uid != uid_) return "it runs as user " + std::to_string(peer.uid);
    if (peer.executable.empty()) return "its program can't be read";
    // A program replaced on disk shows as "… (deleted)" and matches nothing here.
    if (std::find(executables_.begin(), executables_.end(), peer.executable) == executables_.end())
        return "its program " + peer.executable.string() + " is not an agent";
    return std::nullopt;
}

}  // namespace vorlith::platform
