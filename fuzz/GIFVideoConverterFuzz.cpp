// Feeds arbitrary bytes to the GIF converter's frame loop as an animated GIF: it writes a
// movie or throws one of its errors, leaving nothing behind. Large canvases and long
// animations are skipped or cut short by cancelling, so each run stays small.
#include "FuzzScratch.h"
#include "core/import/GIFVideoConverter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

// libx265 keeps an allocation for the life of the process, as the core tests note too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The logical screen's size is in the header; the encoder works at that size.
    if (size >= 10) {
        const int width = data[6] | data[7] << 8;
        const int height = data[8] | data[9] << 8;
        if (width > 128 || height > 128) return 0;
    }
    const auto& folder = vorlith::fuzzing::scratchFolder("GIFVideoConverterFuzz");
    const auto input = folder / "input.gif";
    const auto output = folder / "output.mp4";
    vorlith::fuzzing::writeWhole(input, data, size);
    std::atomic<bool> cancelled{false};
    int reports = 0;
    try {
        vorlith::GIFVideoConverter::convert(
            input, output,
            [&](double fraction) {
                if (!(fraction > 0 && fraction <= 1)) std::abort();
                if (++reports >= 8) cancelled = true;
            },
            &cancelled);
    } catch (const std::exception&) {
        std::error_code error;
        if (std::filesystem::exists(output, error)) std::abort();
    }
    std::error_code error;
    std::filesystem::remove(output, error);
    return 0;
}
