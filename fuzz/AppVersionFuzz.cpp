// Feeds arbitrary text to the version reader. Whatever it accepts must print back to a
// text that reads as an equal version, and compare consistently with its neighbours.

#include "core/update/AppVersion.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto version = vorlith::AppVersion::parse(text);
    if (!version) return 0;
    if (version->components().empty()) std::abort();
    for (const std::int64_t component : version->components()) {
        if (component < 0) std::abort();
    }
    const auto printed = vorlith::AppVersion::parse(version->description());
    if (!printed || *printed != *version || (*printed <=> *version) != std::strong_ordering::equal) std::abort();

    // Split the input in two and check that ordering is antisymmetric across the halves.
    const auto left = vorlith::AppVersion::parse(text.substr(0, size / 2));
    const auto right = vorlith::AppVersion::parse(text.substr(size / 2));
    if (left && right) {
        const auto forward = *left <=> *right;
        const auto backward = *right <=> *left;
        if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) std::abort();
    }
    return 0;
}
