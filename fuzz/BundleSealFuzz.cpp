// Feeds arbitrary bytes to the bundle seal's reader. It answers none or a list, never
// throws; a list it accepts prints back to exactly the bytes it was read from, and every
// entry in it keeps to the rules the checker relies on.
#include "core/update/BundleSeal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::BundleSeal;
    const auto entries = BundleSeal::parse(std::span(data, size));
    if (!entries) return 0;
    const std::string text = BundleSeal::format(*entries);
    if (std::string_view(text) != std::string_view(reinterpret_cast<const char*>(data), size)) std::abort();
    for (const auto& entry : *entries) {
        const std::string wrapped = "/" + entry.path + "/";
        if (entry.path.empty() || entry.path.front() == '/' || wrapped.find("/../") != std::string::npos ||
            wrapped.find("/./") != std::string::npos || wrapped.find("//") != std::string::npos)
            std::abort();
        if (entry.type == 'l' && (entry.target.empty() || entry.target.front() == '/')) std::abort();
        if ((entry.mode & 06000) != 0) std::abort();
    }
    return 0;
}
