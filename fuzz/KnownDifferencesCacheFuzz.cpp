// Feeds arbitrary bytes to the known-differences cache's decoder. Bad input is only ever
// refused; whatever decodes must encode and decode back to the same entry, and reading its
// differences back never yields a value outside the known ones.
#include "app/model/KnownDifferencesCache.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::KnownDifferencesCache;
    const auto entry = KnownDifferencesCache::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entry) return 0;
    for (auto difference : KnownDifferencesCache::values(*entry)) {
        if (static_cast<std::size_t>(difference) >= vorlith::allWESceneDifferences.size()) std::abort();
    }
    if (!std::isfinite(entry->packageModified)) std::abort();
    const auto again = KnownDifferencesCache::decode(KnownDifferencesCache::encode(*entry));
    if (!again || !(*again == *entry)) std::abort();
    return 0;
}
