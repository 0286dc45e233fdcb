#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// Who is at the other end of a connected local socket, as the kernel says.
struct XpcPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    std::filesystem::path executable;  // empty when it cannot be read
};

// Lets in only the programs the extension was built to serve: a peer of the same user
// whose running executable is on a list fixed when the extension is built. Nothing from
// the environment widens the list.
class XpcPeerCheck {
public:
    XpcPeerCheck(std::vector<std::filesystem::path> executables, uid_t uid);

    // The credentials of the socket's peer (SO_PEERCRED) and its executable.
    static std::optional<XpcPeer> identify(int socket);
    // Why `peer` is refused, or absent when it may connect.
    std::optional<std::string> refusal(const XpcPeer& peer) const;

private:
    std::vector<std::filesystem::path> executables_;
    uid_t uid_;
};

}  // namespace vorlith::platform
