// Feeds arbitrary bytes to the library store's decoder. Bad input may only raise
// vorlith::Error; whatever decodes must encode without error and decode back to the same
// entries.
#include "core/models/LibraryStore.h"
#include "platform/base/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::LibraryStore;
    std::vector<vorlith::WallpaperItem> items;
    try {
        items = LibraryStore::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }
    try {
        if (LibraryStore::decode(LibraryStore::encode(items)) != items) std::abort();
    } catch (const vorlith::Error&) {
        std::abort();
    }
    return 0;
}
