#pragma once

#include "core/pause/WindowSnapshot.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Which displays another application's window covers entirely (full screen) or whose
// usable area it fills (maximised). Pure functions over a window list: no platform calls.
class CoverageDetector {
public:
    CoverageDetector() = delete;

    using DisplayRects = std::map<std::string, Rect, std::less<>>;
    using DisplayKeys = std::set<std::string, std::less<>>;

    // Owners whose windows are part of the desktop itself and never count.
    static constexpr std::array<std::string_view, 6> systemOwners = {
        "Window Server", "Dock", "SystemUIServer", "Control Center", "Notification Center", "WindowManager"};

    // Ordinary windows lie at levels 0 to 23; the main menu at 24 and everything above it
    // belongs to the system, except the two levels an application that is in front uses
    // to take a display over.
    static constexpr int mainMenuLevel = 24;
    static constexpr int statusLevel = 25;
    static constexpr int shieldingLevel = 2147483628;

    // `displays`: each display's usable rectangle, top-left global coordinates.
    static DisplayKeys coveredDisplays(const std::vector<WindowSnapshot>& windows, const DisplayRects& displays,
                                       std::int32_t ownPID, std::optional<std::int32_t> frontmostPID);
    // `visibleFrames`: each display's area without panels and docks, top-left global
    // coordinates; `tolerance` in points on every side.
    static DisplayKeys maximizedDisplays(const std::vector<WindowSnapshot>& windows, const DisplayRects& visibleFrames,
                                         std::int32_t ownPID, double tolerance);
};

}  // namespace vorlith
