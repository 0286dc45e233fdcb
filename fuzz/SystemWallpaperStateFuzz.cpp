// Feeds arbitrary text to the decoder of the system wallpaper state file: it decodes or
// throws a JSON error, and what decodes encodes to text that decodes to the same encoding.
#include "app/systemwallpaper/SystemWallpaperState.h"
#include "platform/json/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::SystemWallpaperState;
    SystemWallpaperState state;
    try {
        state = SystemWallpaperState::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const vorlith::platform::JsonError&) {
        return 0;
    }
    const std::string encoded = state.encode();
    if (SystemWallpaperState::decode(encoded).encode() != encoded) std::abort();
    return 0;
}
