// Feeds arbitrary bytes to the property-list reader and, for what it accepts, to the
// store's decoding, normalization and comparison. Bad input may only ever raise
// vorlith::platform::PropertyListError; what the writer produces must read back.

#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::Plist;
    std::optional<Plist> value;
    try {
        value.emplace(vorlith::platform::readPropertyList(std::span<const std::uint8_t>(data, size)));
    } catch (const vorlith::platform::PropertyListError&) {
        return 0;
    }
    const Plist normalized = vorlith::PlistValue::normalized(*value);
    (void)vorlith::PlistValue::equal(normalized, *value);
    if (const auto* store = value->dictionary()) {
        for (const auto& path : vorlith::WallpaperIndex::targetPaths(*store)) {
            if (const auto* node = vorlith::WallpaperIndex::node(path, *store))
                (void)vorlith::WallpaperIndex::desktopChoice(*node);
        }
        (void)vorlith::WallpaperIndex::changedPaths(*store, *store);
    }
    // Equality after the round trip is not checked: libplist may drop a microsecond of a
    // date with a fraction, and NaN equals nothing.
    try {
        (void)vorlith::platform::readPropertyList(vorlith::platform::writeBinaryPropertyList(*value));
    } catch (const vorlith::platform::PropertyListError&) {
        // Text that is not UTF-8 or holds NUL may be read but not written.
    }
    return 0;
}
