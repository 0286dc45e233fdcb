/*
 * Turns the monitors reported by a platform source into the application's DisplayInfo records, and
 * finds the monitor for such a record again by its number. Both directions ask the source for its
 * list on each call, so nothing is cached here. The overloads without a source make a session
 * source for that one call and pass it on.
 */
#include "app/desktop/ScreenIdentity.h"

#include "platform/values/EdidIdentity.h"
#include "platform/wayland/SessionSources.h"

#include <cmath>

namespace vorlith::ScreenIdentity {

std::vector<DisplayInfo> currentDisplays() {
    auto source = platform::makeSessionMonitorSource();
    return currentDisplays(*source);
}

std::vector<DisplayInfo> currentDisplays(platform::MonitorSource& source) {
    std::vector<platform::MonitorInfo> monitors = source.monitors();
    std::vector<DisplayInfo> displays;
    if (monitors.empty()) return displays;
    // X need not name a primary monitor; the first one then plays the main display.
    const platform::MonitorInfo* primary = &monitors.front();
    for (const auto& monitor : monitors)
        if (monitor.isPrimary) {
            primary = &monitor;
            break;
        }
    platform::ScreenSpace space(primary->bounds, primary->scale);
    for (const auto& monitor : monitors) {
        DisplayInfo display;
        std::optional<std::string> uuid;
        if (monitor.edid) uuid = platform::displayUuidFromEdid(*monitor.edid);
        // The EDID may be absent or yield no UUID; stableID is tried next, and the display number
        // is the last resort.
        if (!uuid) uuid = monitor.stableID;
        display.id = uuid ? *uuid : DisplayInfo::fallbackID(monitor.number);
        display.displayID = monitor.number;
        display.name = monitor.name;
        platform::ScreenRect frame = space.toGlobal(monitor.bounds);
        display.frame = Rect{frame.x, frame.y, frame.width, frame.height};
        // Keeps a zero or negative scale out of the divisions below. With the primary at x 1280
        // and scale 2, a monitor at x 0 gets a cgBounds x of -640.
        double scale = primary->scale > 0 ? primary->scale : 1;
        display.cgBounds =
            Rect{(monitor.bounds.x - primary->bounds.x) / scale, (monitor.bounds.y - primary->bounds.y) / scale,
                 monitor.bounds.width / scale, monitor.bounds.height / scale};
        display.backingScale = monitor.scale;
        // Compares addresses, so exactly one display is primary even if several monitors, or none,
        // carry the flag.
        display.isPrimary = &monitor == primary;
        display.maximumFramesPerSecond = static_cast<int>(std::lround(monitor.refreshRate));
        displays.push_back(std::move(display));
    }
    sortInDisplayOrder(displays);
    return displays;
}

std::optional<platform::MonitorInfo> screen(const DisplayInfo& display) {
    auto source = platform::makeSessionMonitorSource();
    return screen(display, *source);
}

std::optional<platform::MonitorInfo> screen(const DisplayInfo& display, platform::MonitorSource& source) {
    for (auto& monitor : source.monitors())
        if (monitor.number == display.displayID) return monitor;
    return std::nullopt;
}

}  // namespace vorlith::ScreenIdentity
