// Feeds arbitrary bytes as a monitor's EDID to the display identity. It gives nothing or a
// canonical upper-case UUID, and the same UUID for the same 128-byte base block whatever
// follows it.
#include "platform/values/EdidIdentity.h"
#include "platform/values/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> edid(data, size);
    const auto id = vorlith::platform::displayUuidFromEdid(edid);
    if (!id) return 0;
    const auto parsed = vorlith::Uuid::fromString(*id);
    if (!parsed || parsed->toString() != *id) std::abort();
    if (size < 128) std::abort();
    if (vorlith::platform::displayUuidFromEdid(edid.first(128)) != id) std::abort();
    return 0;
}
