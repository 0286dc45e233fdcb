// Feeds arbitrary text to the parser of the process list the wallpaper agent's watcher
// reads: every id it returns is a 32-bit number written in the text.
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ids = vorlith::ProcessNameWallpaperAgent::parseProcessList(text);
    for (const int id : ids) {
        const std::string written = std::to_string(id);
        if (text.find(written) == std::string_view::npos) std::abort();
    }
    return 0;
}
