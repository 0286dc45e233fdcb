// Feeds arbitrary packets to the agent link's decoder and class check. Bad input may only
// raise vorlith::Error; whatever decodes must encode to bytes that decode to the same
// message, and the class check must cope with any tree.

#include "platform/xpc/XpcClassAllowList.h"
#include "platform/xpc/XpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith::platform;
    if (size == 0) return 0;
    // The first byte says how many descriptors came with the packet.
    const std::size_t descriptors = data[0] % (XpcLimits::maxDescriptors + 2);
    std::optional<XpcMessage> message;
    try {
        message = decodeXpcMessage(std::span<const std::uint8_t>(data + 1, size - 1), descriptors);
    } catch (const vorlith::Error&) {
        return 0;
    }
    const auto encoded = encodeXpcMessage(*message);
    const auto again = decodeXpcMessage(encoded, descriptors);
    // Doubles compare by value, so a NaN makes the trees differ: compare the bytes instead.
    if (encodeXpcMessage(again) != encoded) std::abort();
    try {
        wallpaperExtensionAllowList().check(
            *message, message->selector.empty() ? "acquireWithId:request:reply:" : message->selector);
    } catch (const XpcCodecError&) {
    }
    return 0;
}
