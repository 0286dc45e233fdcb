// Feeds arbitrary text to the strict web address reader. What it accepts keeps its text,
// has a lower-case scheme and host, and reads the same again.
#include "core/update/Url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::Url;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = Url::parse(text);
    if (!url) return 0;
    if (url->text() != text || url->scheme().empty()) std::abort();
    const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (std::ranges::any_of(url->scheme(), isUpper) || std::ranges::any_of(url->host(), isUpper)) std::abort();
    const auto again = Url::parse(url->text());
    if (!again || *again != *url) std::abort();
    return 0;
}
