#pragma once

#include "platform/values/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One connected display. `id` keys every per-display table (saved choices, rotations,
// windows, pause state), so it must name the same physical display across launches: it
// is the display's UUID text, or "display-" and the display number when no UUID could be
// read.
struct DisplayInfo {
    std::string id;
    std::uint32_t displayID = 0;
    std::string name;
    // In the window system's global screen coordinates.
    Rect frame;
    // In global display coordinates, origin at the top left of the primary display.
    Rect cgBounds;
    double backingScale = 1;
    bool isPrimary = false;
    // As the system reports it; zero or less when it reports none.
    int maximumFramesPerSecond = 0;

    // The stand-in id of a display whose UUID cannot be read yet.
    static std::string fallbackID(std::uint32_t displayID);
    // Whether `id` is such a stand-in; the display list is then read again shortly.
    static bool isFallbackID(std::string_view id);

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// Sorts `displays` into the order every display list keeps: the primary display first,
// then by the left edge of `frame`, ascending; equal ones keep their order.
void sortInDisplayOrder(std::vector<DisplayInfo>& displays);

}  // namespace vorlith

template <>
struct std::hash<vorlith::DisplayInfo> {
    std::size_t operator()(const vorlith::DisplayInfo& display) const noexcept;
};
