#include "core/import/VideoVariantEncoder.h"

namespace vorlith {

bool VideoVariantEncoder::FrameGrid::keeps(std::optional<std::int64_t> pts, std::int64_t numerator,
                                           std::int64_t denominator) {
    std::int64_t scaled = 0;
    if (!pts || numerator <= 0 || denominator <= 0 || __builtin_mul_overflow(*pts, framesPerSecond, &scaled) ||
        __builtin_mul_overflow(scaled, numerator, &scaled))
        return true;
    // Rounded towards minus infinity, so frames just before zero fall in slot -1.
    std::int64_t slot = scaled / denominator;
    if (scaled % denominator != 0 && scaled < 0) --slot;
    if (last && *last >= slot) return false;
    last = slot;
    return true;
}

}  // namespace vorlith
