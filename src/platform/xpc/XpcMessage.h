#pragma once

#include "platform/base/Error.h"
#include "platform/xpc/XpcValue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlith::platform {

// Bad bytes or a disallowed payload on the agent link. The description says where: the
// byte offset of a malformed message, or the selector and argument of a refused class.
class XpcCodecError : public Error {
public:
    using Error::Error;
};

// One packet of the agent link: a call of a selector with its arguments, or the reply to
// the call with the same serial, carrying the reply block's parameters.
struct XpcMessage {
    enum class Type : std::uint8_t { call = 1, reply = 2 };

    Type type = Type::call;
    std::uint64_t serial = 0;
    std::string selector;  // calls only
    std::vector<XpcValue> values;

    bool operator==(const XpcMessage&) const = default;
};

// The bounds every message keeps, checked while encoding and before anything is allocated
// while decoding, so no peer can make the other side build an unbounded tree.
struct XpcLimits {
    static constexpr std::size_t maxMessageBytes = 1 << 20;
    static constexpr std::size_t maxDescriptors = 4;
    static constexpr std::size_t maxDepth = 16;
    static constexpr std::size_t maxContainerItems = 4096;
    static constexpr std::size_t maxValues = 65536;  // nodes of one message
    static constexpr std::size_t maxSelectorBytes = 256;
};

// The tagged encoding: a four-byte magic, the type, the serial, the selector, then the
// values, each a tag followed by its payload (little-endian numbers, length-prefixed
// texts, counted containers).
std::vector<std::uint8_t> encodeXpcMessage(const XpcMessage& message);
// `descriptorCount` is how many descriptors came with the packet; a descriptor value must
// name one of them. Throws `XpcCodecError`.
XpcMessage decodeXpcMessage(std::span<const std::uint8_t> bytes, std::size_t descriptorCount);

}  // namespace vorlith::platform
