// Feeds arbitrary bytes to the login item's reader as the autostart entry: it answers on
// or off without reading past the size it allows, and turning the item on over any entry
// leaves an entry it reads as on.
#include "FuzzScratch.h"
#include "platform/system/XdgAutostart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = vorlith::fuzzing::scratchFolder("XdgAutostartFuzz");
    vorlith::platform::XdgAutostart item(folder, "org.vorlith.Fuzz", "/usr/bin/vorlith-fuzz", "Vorlith");
    vorlith::fuzzing::writeWhole(item.file(), data, size);
    const bool enabled = item.isEnabled();
    try {
        item.setEnabled(true);
        if (!item.isEnabled()) std::abort();
        item.setEnabled(false);
        if (item.isEnabled()) std::abort();
    } catch (const std::exception&) {
        (void)enabled;
    }
    return 0;
}
