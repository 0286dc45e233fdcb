// Feeds arbitrary bytes to the manifest decoder. Bad input may only raise vorlith::Error;
// whatever decodes must encode to bytes that decode to the same manifest and encode again
// to the same bytes, and the entry lookup and path check must cope with any content.

#include "lockscreen/LockScreenManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::LockScreenManifest;
    std::optional<LockScreenManifest> manifest;
    try {
        manifest = LockScreenManifest::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }

    const auto encoded = manifest->encode();
    const auto again = LockScreenManifest::decode(encoded);
    if (!(again == *manifest) || again.encode() != encoded) std::abort();

    (void)manifest->entry(std::nullopt);
    if (!manifest->displays.empty()) (void)manifest->entry(manifest->displays.begin()->first);
    try {
        // A folder that does not exist: every path is resolved lexically beneath it.
        manifest->checkPathsInside("/nonexistent-vorlith-fuzz/Vorlith");
    } catch (const vorlith::LockScreenPathError&) {
    }
    return 0;
}
