#pragma once

#include "core/models/DisplayInfo.h"
#include "platform/x11/MonitorSource.h"

#include <optional>
#include <vector>

namespace vorlith {

// The connected displays as the application keys them. A display's id is the UUID derived
// from its monitor's EDID, so it names the same physical display across connectors and
// launches; without an EDID it is "display-" and the display number.
namespace ScreenIdentity {

// Primary first, then left to right; main thread.
std::vector<DisplayInfo> currentDisplays();
std::vector<DisplayInfo> currentDisplays(platform::MonitorSource& source);

// The monitor whose number is the display's `displayID` (its `id` is not consulted).
std::optional<platform::MonitorInfo> screen(const DisplayInfo& display);
std::optional<platform::MonitorInfo> screen(const DisplayInfo& display, platform::MonitorSource& source);

}  // namespace ScreenIdentity

}  // namespace vorlith
