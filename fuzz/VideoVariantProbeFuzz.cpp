// Feeds arbitrary bytes to the lighter-copy maker as an imported video: the probe answers
// or declines, and a short video it accepts is copied at a small size or refused with an
// error; nothing else may happen, whatever the container claims.
#include "FuzzScratch.h"
#include "core/import/VideoVariantEncoder.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

// libx265 keeps an allocation for the life of the process, as the core tests note too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::VideoVariantEncoder;
    const auto& folder = vorlith::fuzzing::scratchFolder("VideoVariantProbeFuzz");
    const auto input = folder / "input.mp4";
    vorlith::fuzzing::writeWhole(input, data, size);
    const auto source = VideoVariantEncoder::probe(input);
    if (!source) return 0;
    if (source->width <= 0 || source->height <= 0 || !(source->bitRate >= 0) || !(source->audioBitRate >= 0) ||
        !std::isfinite(source->duration) || source->duration < 0)
        std::abort();
    // Copies cost a real encode: only short ones, at the smallest size.
    if (!source->canCopy || source->duration > 1) return 0;
    const std::atomic<bool> cancelled{false};
    const auto output = folder / "copy.mov";
    try {
        VideoVariantEncoder::encode(input, output, 16, 16, 5, 100000, cancelled, VideoVariantEncoder::defaultCodecs());
    } catch (const std::exception&) {
        std::error_code error;
        if (std::filesystem::exists(output, error)) std::abort();  // a failed copy leaves nothing
    }
    return 0;
}
