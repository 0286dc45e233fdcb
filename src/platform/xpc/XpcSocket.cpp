/*
 * Carries encoded messages and file descriptors over local packet sockets. `send` encodes a
 * message and attaches descriptors as control data; `receive` waits, takes one packet, claims its
 * descriptors and only then checks and decodes it. The packet socket keeps message boundaries, so
 * no length prefix or reassembly is needed. System calls cut off by a signal are retried in both
 * directions, and other failures become `XpcTransportError`.
 */
#include "platform/xpc/XpcSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>

namespace vorlith::platform {
namespace {

// Reads `errno`, so call it directly after the failed system call, before anything else can change
// it.
[[noreturn]] void fail(const std::string& what) { throw XpcTransportError(what + ": " + std::strerror(errno)); }

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // The terminating zero must fit too, hence `>=`: with the 108 bytes Linux gives `sun_path`,
    // 107 characters is the longest path.
    if (text.size() >= sizeof address.sun_path) throw XpcTransportError("The socket path " + text + " is too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

std::pair<XpcSocket, XpcSocket> XpcSocket::pair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) fail("Can't make a socket pair");
    return {XpcSocket(FileDescriptor(ends[0])), XpcSocket(FileDescriptor(ends[1]))};
}

XpcSocket XpcSocket::connect(const std::filesystem::path& path) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket.valid()) fail("Can't make a socket");
    auto address = addressOf(path);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("Can't connect to " + path.string());
    return XpcSocket(std::move(socket));
}

void XpcSocket::send(const XpcMessage& message, std::span<const int> descriptors) {
    // Comes before the control buffer is filled, which has room for `maxDescriptors` and no more.
    if (descriptors.size() > XpcLimits::maxDescriptors) throw XpcCodecError("Too many descriptors for one message");
    auto bytes = encodeXpcMessage(message);
    iovec part{bytes.data(), bytes.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * XpcLimits::maxDescriptors)]{};
    if (!descriptors.empty()) {
        header.msg_control = control;
        // The buffer length includes the padding, while `cmsg_len` below leaves it out. For one
        // descriptor on 64-bit Linux that is 24 against 20.
        header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        auto* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(entry), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ssize_t sent;
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and could end the process; this way
    // it is an ordinary error.
    do sent = ::sendmsg(descriptor_.get(), &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) fail("Can't send " + (message.selector.empty() ? std::string("a reply") : message.selector));
}

std::optional<XpcSocket::Received> XpcSocket::receive(std::optional<std::chrono::milliseconds> timeout) {
    // Without a timeout the wait happens in `recvmsg`. `poll` also wakes when the peer hangs up,
    // and the read below then finds the end of the link.
    if (timeout) {
        pollfd entry{descriptor_.get(), POLLIN, 0};
        int ready;
        do ready = ::poll(&entry, 1, static_cast<int>(timeout->count()));
        while (ready < 0 && errno == EINTR);
        if (ready < 0) fail("Can't wait for a message");
        if (ready == 0) return std::nullopt;
    }
    // One byte more than a message may have, so an oversized packet shows as cut short.
    std::vector<std::uint8_t> bytes(XpcLimits::maxMessageBytes + 1);
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * XpcLimits::maxDescriptors)]{};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t length;
    do length = ::recvmsg(descriptor_.get(), &header, MSG_CMSG_CLOEXEC);
    while (length < 0 && errno == EINTR);
    if (length < 0) {
        // Linux reports a reset when the peer closed with packets still unread; callers see it as
        // a closed link.
        if (errno == ECONNRESET) return std::nullopt;
        fail("Can't receive a message");
    }

    // Each descriptor gets an owner before the checks below can throw, so a refused packet doesn't
    // leak them.
    Received received;
    for (auto* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
        // The count comes from the entry's own length: 24 bytes with a 16-byte header hold two
        // descriptors.
        std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(entry) + i * sizeof(int), sizeof descriptor);
            received.descriptors.emplace_back(descriptor);
        }
    }
    // No bytes and no descriptors means the peer closed. An empty packet with descriptors goes on
    // to the decoder, which refuses it.
    if (length == 0 && received.descriptors.empty()) return std::nullopt;
    if (header.msg_flags & MSG_CTRUNC) throw XpcTransportError("A message came with too many descriptors");
    // A packet of exactly 1 MiB plus one byte fills the buffer without setting MSG_TRUNC, so the
    // length is compared as well.
    if (header.msg_flags & MSG_TRUNC || static_cast<std::size_t>(length) > XpcLimits::maxMessageBytes)
        throw XpcTransportError("A message was larger than 1 MiB");
    // Passing the number that really arrived lets the decoder refuse a value that names a missing
    // descriptor.
    received.message =
        decodeXpcMessage(std::span(bytes).first(static_cast<std::size_t>(length)), received.descriptors.size());
    return received;
}

XpcListener XpcListener::bind(const std::filesystem::path& path) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket.valid()) fail("Can't make a socket");
    auto address = addressOf(path);
    std::error_code ignored;
    // `bind` fails if the path exists. A missing file is normal here, and a removal that failed
    // shows up in the `bind` error.
    std::filesystem::remove(path, ignored);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("Can't bind " + path.string());
    if (::listen(socket.get(), 16) != 0) fail("Can't listen on " + path.string());
    return XpcListener(std::move(socket));
}

XpcSocket XpcListener::accept() {
    int accepted;
    // An accepted socket doesn't inherit close-on-exec from the listener, so it is asked for
    // again.
    do accepted = ::accept4(descriptor_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    while (accepted < 0 && errno == EINTR);
    if (accepted < 0) fail("Can't accept a connection");
    return XpcSocket(FileDescriptor(accepted));
}

}  // namespace vorlith::platform
