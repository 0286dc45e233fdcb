// Feeds arbitrary packets from the agent link to the extension's reading of a decoded
// agent request, as the extension reads an acquire or update call: the id's UUID and the
// request's fields are found within their depth bounds, and reading a request twice gives
// the same request.
#include "extension/AgentRequest.h"
#include "platform/xpc/XpcMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    if (size == 0) return 0;
    const std::size_t descriptors = data[0] % (platform::XpcLimits::maxDescriptors + 1);
    std::optional<platform::XpcMessage> message;
    try {
        message = platform::decodeXpcMessage(std::span<const std::uint8_t>(data + 1, size - 1), descriptors);
    } catch (const Error&) {
        return 0;
    }
    // An acquire or update call carries the surface's id, then the request.
    const platform::XpcValue* id = message->values.size() > 0 ? &message->values[0] : nullptr;
    const platform::XpcValue* body = message->values.size() > 1 ? &message->values[1] : nullptr;
    (void)AgentRequest::surfaceID(id);
    const AgentRequest request(body);
    const AgentRequest again(body);
    if (!(request == again)) {
        // A request holding a NaN never equals itself; anything else must read the same.
        const bool nan = (request.scale && *request.scale != *request.scale) ||
                         (request.size &&
                          (request.size->width != request.size->width || request.size->height != request.size->height));
        if (!nan) std::abort();
    }
    for (const platform::XpcValue& value : message->values) (void)AgentRequest::caseName(value);
    return 0;
}
