/*
 * Picks the frame of a looping sheet by wrapping the time into the last end and searching the
 * ends, which must ascend.
 */
#include "scene/draw/WESceneDrawPlan.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

std::size_t sheetFrame(const WESceneSheet& sheet, double time) {
    const std::size_t count = std::min(sheet.frames.size(), sheet.ends.size());
    if (count == 0) return 0;
    const double total = sheet.ends[count - 1];
    if (!(total > 0) || !std::isfinite(time) || !(time > 0) || count == 1) return 0;
    const double into = std::fmod(time, total);
    const auto end = sheet.ends.begin() + static_cast<std::ptrdiff_t>(count);
    // Strictly greater, so a time equal to an end shows the next frame.
    const auto first = std::upper_bound(sheet.ends.begin(), end, into);
    return first == end ? count - 1 : static_cast<std::size_t>(first - sheet.ends.begin());
}

}  // namespace vorlith
