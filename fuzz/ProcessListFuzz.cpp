// Feeds arbitrary text to the parser of the process list the wallpaper agent's watcher
// reads: it ends, and gives at most one id a line.
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ids = vorlith::ProcessNameWallpaperAgent::parseProcessList(text);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    if (ids.size() > lines) std::abort();
    return 0;
}
