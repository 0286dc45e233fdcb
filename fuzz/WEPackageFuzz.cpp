// Feeds arbitrary bytes to the scene package reader. Bad input may only raise
// WEFormatError; every entry of an accepted package lies inside it and is found by path.

#include "core/we/WEFormatError.h"
#include "core/we/WEPackage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<vorlith::WEPackage> package;
    try {
        package.emplace(std::vector<std::uint8_t>(data, data + size));
    } catch (const vorlith::WEFormatError&) {
        return 0;
    }
    for (const auto& entry : package->entries()) {
        if (entry.range.start > entry.range.end || entry.range.end > size) std::abort();
        const auto bytes = package->file(entry.path);
        if (!bytes) std::abort();
        for (const std::uint8_t byte : *bytes) (void)byte;
    }
    return 0;
}
