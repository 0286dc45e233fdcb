// Feeds arbitrary pixels with arbitrary claimed sides to the cover colour scheme: whatever
// the sides claim, it reads only the bytes it was given and gives colours in 0 ... 1.
#include "core/nowplaying/CoverColors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::memcpy(&width, data, 8);
    std::memcpy(&height, data + 8, 8);
    // Small sides most of the time, so the sampling itself gets explored.
    if ((width & 0x100) == 0) width &= 0xFF;
    if ((height & 0x100) == 0) height &= 0xFF;
    const vorlith::CoverColors colors(std::span<const std::uint8_t>(data + 16, size - 16), width, height);
    for (const auto& color : {colors.primary, colors.secondary, colors.tertiary, colors.text, colors.highContrast})
        for (double channel : {color.red, color.green, color.blue})
            if (!(channel >= 0 && channel <= 1)) std::abort();
    return 0;
}
