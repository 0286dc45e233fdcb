// Feeds arbitrary text to the ISO 8601 date reader. What it accepts formats to a UTC text
// that reads back to the same instant and formats the same again.
#include "platform/values/IsoDate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto date = parseIsoDate(text);
    if (!date) return 0;
    const std::string formatted = formatIsoDate(*date);
    const auto again = parseIsoDate(formatted);
    if (!again || *again != *date || formatIsoDate(*again) != formatted) std::abort();
    if (text.back() == 'Z' && formatted != text) std::abort();
    return 0;
}
