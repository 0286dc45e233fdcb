// Feeds arbitrary bytes to the handling of a cover-art download's reply: the picture is
// decoded upright and reduced to at most 512 pixels a side, or refused; and the same bytes
// read as an address are never taken for an artwork host's unless they are one.
#include "app/system/NowPlayingMonitor.h"
#include "app/system/NowPlayingReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::NowPlayingReader;
    const auto pixels = NowPlayingReader::pixels(std::span<const std::uint8_t>(data, size));
    if (pixels) {
        if (pixels->width < 1 || pixels->height < 1 || pixels->width > NowPlayingReader::maximumCoverSide ||
            pixels->height > NowPlayingReader::maximumCoverSide)
            std::abort();
        if (pixels->rgba.size() != static_cast<std::size_t>(pixels->width * pixels->height * 4)) std::abort();
    }
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (vorlith::NowPlayingMonitor::isArtworkURL(url)) {
        std::string scheme = url.substr(0, 6);
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (scheme != "https:") std::abort();
    }
    return 0;
}
