#pragma once

#include "platform/base/Error.h"
#include "platform/files/FileDescriptor.h"
#include "platform/xpc/XpcMessage.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vorlith::platform {

// The link itself failed: a socket call, a closed peer while sending, a packet cut short.
class XpcTransportError : public Error {
public:
    using Error::Error;
};

// One end of the agent link: an AF_UNIX SOCK_SEQPACKET socket carrying one message per
// packet, with at most `XpcLimits::maxDescriptors` descriptors beside it.
class XpcSocket {
public:
    struct Received {
        XpcMessage message;
        std::vector<FileDescriptor> descriptors;
    };

    explicit XpcSocket(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    // Two connected ends, for a link inside one process.
    static std::pair<XpcSocket, XpcSocket> pair();
    static XpcSocket connect(const std::filesystem::path& path);

    // Throws `XpcCodecError` for a message beyond the limits, `XpcTransportError` when the
    // packet cannot be sent.
    void send(const XpcMessage& message, std::span<const int> descriptors = {});
    // The next message; absent when the peer closed the link, or when `timeout` passed
    // first. A packet that was cut short, came with too many descriptors or does not
    // decode throws (`XpcTransportError`, `XpcCodecError`); its descriptors are closed.
    std::optional<Received> receive(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    int descriptor() const { return descriptor_.get(); }

private:
    FileDescriptor descriptor_;
};

// The listening end that the agent hands the extension, or that a manual run binds.
class XpcListener {
public:
    explicit XpcListener(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    // Binds and listens at `path` (an old socket file there is replaced).
    static XpcListener bind(const std::filesystem::path& path);

    // Throws `XpcTransportError`.
    XpcSocket accept();
    int descriptor() const { return descriptor_.get(); }

private:
    FileDescriptor descriptor_;
};

}  // namespace vorlith::platform
