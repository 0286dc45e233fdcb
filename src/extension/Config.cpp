/*
 * Admits peers to the extension's socket and carries messages between them and the handler, driven
 * by GLib callbacks. A socket taken in by `listen` goes through `accept`, which asks the agent and
 * then the peer check, and becomes a `Connection` held in `connections_`. From then on `readable`
 * passes incoming messages to the handler, whose reply travels back through `send`. A read that
 * fails, or finds the peer gone, ends in `close`, which drops the connection and tells the agent.
 */
#include "extension/Config.h"

#include "platform/xpc/XpcClassAllowList.h"

#include <glib-unix.h>
#include <glib.h>

namespace vorlith {

using platform::XpcMessage;
using platform::XpcValue;

struct Config::Listening {
    platform::XpcListener listener;
    guint source = 0;
};

struct Config::Connection final : AgentProxy, std::enable_shared_from_this<Connection> {
    Config* config = nullptr;
    Agent::ConnectionID id = 0;
    platform::XpcSocket socket;
    Handler handler;
    guint source = 0;
    std::uint64_t nextSerial = 1;
    std::map<std::uint64_t, std::string> pendingCalls;

    Connection(Config* owner, Agent::ConnectionID identity, platform::XpcSocket link, Agent& agent,
               platform::Scheduler& queue)
        : config(owner), id(identity), socket(std::move(link)), handler(agent, queue) {}

    ~Connection() override {
        // The GLib source holds a raw pointer to this object, so it must not outlive it. Zero
        // means there is no source, or one that GLib is already dropping.
        if (source) g_source_remove(source);
    }

    void send(const XpcMessage& message, const std::vector<platform::FileDescriptor>& descriptors = {}) {
        std::vector<int> numbers;
        for (const auto& descriptor : descriptors) numbers.push_back(descriptor.get());
        try {
            socket.send(message, numbers);
        } catch (const Error& error) {
            Agent::log().error("Can't answer the agent: {}", error.what());
        }
    }

    void updateSettingsViewModels(const XpcValue& tiles) override {
        auto serial = nextSerial++;
        // Recorded before sending, so that the reply finds its serial. The first push gets 1; a
        // reply with serial 1 uses the entry up, and a second one is an error.
        pendingCalls.emplace(serial, "updateSettingsViewModels:reply:");
        send(XpcMessage{XpcMessage::Type::call, serial, "updateSettingsViewModels:reply:", {tiles}});
    }

    // False when the connection is to end.
    bool readOne() {
        std::optional<platform::XpcSocket::Received> received;
        try {
            // Zero wait: this runs inside a main loop callback, and waiting here would hold up the
            // loop's other work.
            received = socket.receive(std::chrono::milliseconds(0));
            if (!received) {
                // Readable but nothing to read: the peer has gone.
                return false;
            }
            auto& message = received->message;
            if (message.type == XpcMessage::Type::reply) {
                auto pending = pendingCalls.find(message.serial);
                if (pending == pendingCalls.end()) throw platform::XpcCodecError("A reply to no call");
                pendingCalls.erase(pending);
                return true;
            }
            // Checked before the handler sees the message, so that a disallowed class never
            // reaches a request.
            platform::wallpaperExtensionAllowList().check(message, message.selector);
            // The handler may answer later, from the queue, when the connection may be closed. A
            // strong pointer would keep its socket open until then, and a raw one would dangle.
            std::weak_ptr<Connection> weak = weak_from_this();
            auto serial = message.serial;
            if (!handler.handle(
                    message,
                    Handler::DescriptorReply([weak, serial](std::vector<XpcValue> values,
                                                            std::vector<platform::FileDescriptor> descriptors) {
                        if (auto self = weak.lock())
                            self->send(XpcMessage{XpcMessage::Type::reply, serial, "", std::move(values)}, descriptors);
                    })))
                throw platform::XpcCodecError("No request " + message.selector + " with " +
                                              std::to_string(message.values.size()) + " arguments");
            return true;
        } catch (const Error& error) {
            Agent::log().error("Dropped a connection: {}", error.what());
            return false;
        }
    }

    static gboolean readable(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        if (connection->readOne()) return G_SOURCE_CONTINUE;
        // Returning `G_SOURCE_REMOVE` makes GLib drop the source, so the destructor must not
        // remove it as well. This comes first because `close` may destroy the connection.
        connection->source = 0;
        connection->config->close(connection->id);
        return G_SOURCE_REMOVE;
    }
};

Config::Config(Agent& agent, platform::XpcPeerCheck peerCheck, platform::Scheduler& queue)
    : agent_(agent), peerCheck_(std::move(peerCheck)), queue_(queue) {}

Config::~Config() {
    if (listening_ && listening_->source) g_source_remove(listening_->source);
}

void Config::listen(platform::XpcListener listener) {
    listening_ = std::make_unique<Listening>(Listening{std::move(listener)});
    listening_->source = g_unix_fd_add(
        listening_->listener.descriptor(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* config = static_cast<Config*>(data);
            try {
                config->accept(config->listening_->listener.accept());
            } catch (const Error& error) {
                Agent::log().error("{}", error.what());
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

bool Config::accept(platform::XpcSocket socket) {
    // Identified in a statement of its own: among the call's arguments, the socket could be moved
    // from before its descriptor is read.
    auto peer = platform::XpcPeerCheck::identify(socket.descriptor());
    return accept(std::move(socket), peer);
}

bool Config::accept(platform::XpcSocket socket, const std::optional<platform::XpcPeer>& peer) {
    if (!agent_.isReady()) {
        Agent::log().error("Refused a connection: the extension can't run on this system");
        return false;
    }
    auto refusal = peer ? peerCheck_.refusal(*peer) : std::optional<std::string>("its credentials can't be read");
    if (refusal) {
        Agent::log().error("Refused a connection from pid {}: {}", peer ? peer->pid : 0, *refusal);
        return false;
    }
    // Past the refusal `peer` holds a value. Ids count up from 1 and aren't handed out again when
    // a connection closes.
    auto id = nextID_++;
    auto connection = std::make_shared<Connection>(this, id, std::move(socket), agent_, queue_);
    connections_.emplace(id, connection);
    // Registered before its first message is read.
    agent_.connectionOpened(id, connection, peer->pid);
    connection->source =
        g_unix_fd_add(connection->socket.descriptor(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      &Connection::readable, connection.get());
    return true;
}

void Config::close(Agent::ConnectionID id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // Taken out of the map first, so that the connection lives until the agent has been told and
    // is released on return.
    auto connection = std::move(found->second);
    connections_.erase(found);
    agent_.connectionClosed(id);
}

}  // namespace vorlith
