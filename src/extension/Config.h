#pragma once

#include "extension/Agent.h"
#include "extension/Handler.h"
#include "platform/runtime/Scheduler.h"
#include "platform/xpc/XpcPeerCheck.h"
#include "platform/xpc/XpcSocket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace vorlith {

// The extension's front door: asked about every incoming connection, it lets in only a
// trusted agent, registers the connection with the agent before reading its first message,
// and carries its requests to the `Handler` and its replies back. Connections are read on
// the main loop (GLib's default context), which is also the agent's queue.
class Config {
public:
    Config(Agent& agent, platform::XpcPeerCheck peerCheck, platform::Scheduler& queue);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Accepts every connection that arrives at `listener` from now on.
    void listen(platform::XpcListener listener);
    // True when the connection is accepted; a refused one is closed unread.
    bool accept(platform::XpcSocket socket);
    // As `accept`, with the peer given rather than asked of the socket.
    bool accept(platform::XpcSocket socket, const std::optional<platform::XpcPeer>& peer);

private:
    struct Connection;
    struct Listening;
    void close(Agent::ConnectionID id);

    Agent& agent_;
    platform::XpcPeerCheck peerCheck_;
    platform::Scheduler& queue_;
    std::unique_ptr<Listening> listening_;
    std::map<Agent::ConnectionID, std::shared_ptr<Connection>> connections_;
    Agent::ConnectionID nextID_ = 1;
};

}  // namespace vorlith
