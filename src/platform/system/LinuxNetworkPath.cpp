/*
 * Tells whether the machine has a way out to the network, from one of two sources that
 * makeLinuxNetworkPathMonitor picks between once. If NetworkManager answers on the system bus, its
 * state number is followed by signal and mapped to a status. Otherwise the kernel's routing table
 * is dumped over netlink, again at each change notice, and searched for a default route. Both
 * monitors take a single callback in start, give their first update from a later turn of the GLib
 * loop, and must undo their pending callbacks on destruction, because those callbacks hold a bare
 * pointer to the monitor. Neither filters repeats, so the callback may hear the same status twice
 * in a row.
 */
#include "platform/system/BusConnection.h"
#include "platform/system/NetworkPath.h"

#include <glib-unix.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace vorlith::platform {
namespace {

constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";

// NetworkManager's NMState.
constexpr std::uint32_t kStateConnecting = 40;
constexpr std::uint32_t kStateConnectedLocal = 50;
constexpr std::uint32_t kStateConnectedGlobal = 70;

// A routing table of a machine is small; this bounds one dump however it goes.
constexpr std::size_t kMaxDumpBytes = 4 * 1024 * 1024;

// Turns both the reply to a first property read and later StateChanged signals into updates
// through deliver, so the two can't map a state differently.
class NetworkManagerPath final : public NetworkPathMonitor {
public:
    explicit NetworkManagerPath(std::shared_ptr<BusConnection> bus) : bus_(std::move(bus)) {}

    // A second call is ignored, since update_ doubles as the started flag. The signal is
    // subscribed before the property is asked for, so a change made while the reply is under way
    // is heard too.
    void start(std::function<void(NetworkPathStatus)> update) override {
        if (update_) return;
        update_ = std::move(update);
        signal_ = BusSignal(*bus_, kNetworkManagerName, kNetworkManagerName, "StateChanged", kNetworkManagerPath,
                            nullptr, [this](const char*, const char*, GVariant* parameters) {
                                // g_variant_get needs a value that matches its format string, so a
                                // signal of another shape is dropped before it is unpacked.
                                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
                                guint32 state = 0;
                                g_variant_get(parameters, "(u)", &state);
                                deliver(state);
                            });
        // The first update comes on a later turn, as every later one does.
        g_dbus_connection_call(bus_->get(), kNetworkManagerName, kNetworkManagerPath, "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", kNetworkManagerName, "State"), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, BusConnection::callTimeoutMilliseconds, cancel_,
                               &NetworkManagerPath::answered, this);
    }

    ~NetworkManagerPath() override {
        // Cancelling makes a call still under way finish with G_IO_ERROR_CANCELLED, which answered
        // checks before it touches the monitor. Without this the late reply would reach a
        // destroyed object.
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
    }

private:
    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // The error is freed on the next line, so what is needed from it is kept here. On
        // cancellation data may already dangle, hence the return before the cast to self.
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;
        auto* self = static_cast<NetworkManagerPath*>(data);
        // Any other failure, such as a timeout or a service that has gone, still gives the caller
        // its first update.
        if (!reply) {
            self->update_(NetworkPathStatus::unsatisfied);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        // A value that can't be read as a number becomes 0, which deliver reports as unsatisfied.
        self->deliver(static_cast<std::uint32_t>(takeUnsigned(value).value_or(0)));
    }

    // State 0 maps to no status at all, and the monitor has to say something, so it is reported as
    // unsatisfied.
    void deliver(std::uint32_t state) {
        update_(pathFromNetworkManagerState(state).value_or(NetworkPathStatus::unsatisfied));
    }

    // Declared before signal_, which is built on this connection: members are destroyed in reverse
    // order, so the subscription ends while the bus still exists.
    std::shared_ptr<BusConnection> bus_;
    std::function<void(NetworkPathStatus)> update_;
    BusSignal signal_;
    // Made with the object rather than in start, so the destructor can cancel and release it even
    // if start never ran.
    GCancellable* cancel_ = g_cancellable_new();
};

// Reads the whole reply to a route dump request on `fd`.
std::vector<std::uint8_t> dumpRoutes() {
    // Stays empty when the socket or the request fails, which routeDumpHasDefaultRoute reads as no
    // default route.
    std::vector<std::uint8_t> all;
    // A fresh socket for each dump keeps the reply apart from the change notices that arrive on
    // the monitor's own socket.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return all;
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    // The length covers header and body: 16 + 12 = 28 bytes, and only that much of the struct is
    // sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    // No particular family, so IPv4 and IPv6 routes both come back.
    request.message.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return all;
    }
    // The dump is read on the loop's thread, so each read waits one second at most. A timeout
    // makes recv fail, which ends the loop with whatever has arrived.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::array<std::uint8_t, 32768> buffer;
    // Checked before each read, so the result can pass the bound by less than one buffer of 32768
    // bytes.
    while (all.size() < kMaxDumpBytes) {
        const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + count);
        // The dump ends with NLMSG_DONE; the last message of this read says whether it came.
        bool done = false;
        const auto received = static_cast<std::size_t>(count);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= received;) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
            // A length below the header's size would stall the walk or send it astray, and one
            // beyond the received bytes would lead it outside the buffer.
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > received - offset) break;
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) done = true;
            // Messages start on 4-byte boundaries: one of 30 bytes puts the next at 32. The step
            // may pass the end of the data, and the loop condition then stops the walk.
            offset += NLMSG_ALIGN(header->nlmsg_len);
        }
        if (done) break;
    }
    ::close(fd);
    return all;
}

// Uses the socket's messages only as a sign that something changed; each report comes from a new
// dump. Notices and the first report both arrive through GLib sources, which the destructor
// removes.
class RtnetlinkPath final : public NetworkPathMonitor {
public:
    void start(std::function<void(NetworkPathStatus)> update) override {
        if (update_) return;
        update_ = std::move(update);
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd_ >= 0) {
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            // Links are watched as well as routes of both families. If the socket or the bind
            // fails there is no watch, but the idle source below still gives the first update.
            local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
                watch_ = g_unix_fd_add(fd_, G_IO_IN, &RtnetlinkPath::readable, this);
        }
        first_ = g_idle_add(
            [](gpointer data) {
                auto* self = static_cast<RtnetlinkPath*>(data);
                // Returning G_SOURCE_REMOVE retires this source, so its id is cleared for the
                // destructor not to remove it a second time.
                self->first_ = 0;
                self->report();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    ~RtnetlinkPath() override {
        if (first_) g_source_remove(first_);
        // The watch goes before the descriptor is closed, so the loop never polls a closed
        // descriptor or one reused for something else.
        if (watch_) g_source_remove(watch_);
        if (fd_ >= 0) ::close(fd_);
    }

private:
    static gboolean readable(gint fd, GIOCondition, gpointer data) {
        // What changed does not matter: the table is read again as a whole.
        std::array<std::uint8_t, 8192> buffer;
        // Drains all queued notices, so a burst of them costs one dump instead of one each.
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop.
        while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        }
        static_cast<RtnetlinkPath*>(data)->report();
        return G_SOURCE_CONTINUE;
    }

    void report() {
        const auto dump = dumpRoutes();
        update_(routeDumpHasDefaultRoute(dump) ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied);
    }

    std::function<void(NetworkPathStatus)> update_;
    int fd_ = -1;
    guint watch_ = 0;
    guint first_ = 0;
};

}  // namespace

// 0 gives no status, 40 gives requiresConnection, and 50 to 70 inclusive gives satisfied, so 60
// does too. Everything else, 20 for example, is unsatisfied.
std::optional<NetworkPathStatus> pathFromNetworkManagerState(std::uint32_t state) {
    if (state == 0) return std::nullopt;
    if (state >= kStateConnectedLocal && state <= kStateConnectedGlobal) return NetworkPathStatus::satisfied;
    if (state == kStateConnecting) return NetworkPathStatus::requiresConnection;
    return NetworkPathStatus::unsatisfied;
}

// Walks the messages until the first matching route. A default route found before a cut-off or
// malformed message still counts; reaching one first gives false. The offset never passes the
// size, which keeps the unsigned subtractions from wrapping.
bool routeDumpHasDefaultRoute(std::span<const std::uint8_t> messages) {
    std::size_t offset = 0;
    while (messages.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out because the bytes of a span need not be aligned for the struct.
        std::memcpy(&header, messages.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > messages.size() - offset) return false;
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) return false;
        if (header.nlmsg_type == RTM_NEWROUTE && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            rtmsg route;
            std::memcpy(&route, messages.data() + offset + NLMSG_HDRLEN, sizeof route);
            if (route.rtm_dst_len == 0 && route.rtm_table == RT_TABLE_MAIN && (route.rtm_type == RTN_UNICAST))
                return true;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step > messages.size() - offset) return false;
        offset += step;
    }
    return false;
}

std::unique_ptr<NetworkPathMonitor> makeLinuxNetworkPathMonitor(std::optional<std::string> busAddress) {
    auto bus = std::make_shared<BusConnection>(G_BUS_TYPE_SYSTEM, busAddress);
    if (*bus) {
        // Only a NetworkManager that answers now is followed; otherwise the kernel's table is.
        GVariant* state = bus->property(kNetworkManagerName, kNetworkManagerPath, kNetworkManagerName, "State",
                                        G_VARIANT_TYPE_UINT32);
        // The value itself is not used: its arrival only proves that the service is there. The
        // monitor asks again in start.
        if (state) {
            g_variant_unref(state);
            return std::make_unique<NetworkManagerPath>(std::move(bus));
        }
    }
    return std::make_unique<RtnetlinkPath>();
}

}  // namespace vorlith::platform
