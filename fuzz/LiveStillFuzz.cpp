// Feeds arbitrary bytes as a live scene's still file to the completeness check, which
// reads only the file's start and its last two bytes. It answers; it never throws. A
// whole still starts with a JPEG's start marker and ends with its end marker.
#include "FuzzScratch.h"
#include "core/live/LiveStill.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = vorlith::fuzzing::scratchFolder("LiveStill") / "live-still.jpg";
    vorlith::fuzzing::writeWhole(file, data, size);
    if (!vorlith::LiveStill::isWhole(file)) return 0;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
        std::abort();
    }
    return 0;
}
