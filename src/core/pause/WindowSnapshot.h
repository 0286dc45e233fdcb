#pragma once

#include "platform/values/Geometry.h"

#include <cstdint>
#include <string>

namespace vorlith {

// One window on screen, as the window list gives it.
struct WindowSnapshot {
    std::int32_t ownerPID = 0;
    std::string ownerName;
    // The window's level: 0 for ordinary windows, higher for windows kept above them.
    int layer = 0;
    // In global display coordinates, origin at the top left of the primary display.
    Rect bounds;
    double alpha = 1;
    bool isOnScreen = true;

    friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

}  // namespace vorlith
