// Feeds arbitrary text to the UUID reader. What it accepts is the canonical form in either
// case, prints as its upper-case form and reads back to the same identifier.
#include "platform/values/Uuid.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::Uuid;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto uuid = Uuid::fromString(text);
    if (!uuid) return 0;
    const std::string printed = uuid->toString();
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (printed != upper) std::abort();
    if (Uuid::fromString(printed) != uuid) std::abort();
    return 0;
}
