#pragma once

#include "platform/windowing/ScreenSpace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// One monitor as the display server arranges them.
struct MonitorInfo {
    // The X id of the monitor's first output (the monitor's name atom when it has none).
    std::uint32_t number = 0;
    std::string name;
    PixelRect bounds;  // root pixels
    bool isPrimary = false;
    // The monitor's EDID block when its output reports one.
    std::optional<std::vector<std::uint8_t>> edid;
    // Where no EDID can be read but the display server names the monitor lastingly (a
    // Wayland output's connector, make, model and description): a UUID made from that.
    std::optional<std::string> stableID;
    // Of the current mode; 0 when unknown.
    double refreshRate = 0;
    double scale = 1;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The connected monitors, in the server's order.
class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    virtual std::vector<MonitorInfo> monitors() = 0;
};

}  // namespace vorlith::platform
