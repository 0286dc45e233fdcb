#pragma once

// What the benchmarks that start the application on headless sway share: the settings key
// the application gives the compositor's first output, as it derives it on Wayland.

#include "app/desktop/ScreenIdentity.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "testing/HeadlessSway.h"

#include <cstdlib>
#include <string>

namespace vorlith::bench {

inline std::string waylandDisplayKey(const testing::HeadlessSway& sway) {
    const char* before = std::getenv("WAYLAND_DISPLAY");
    const std::string kept = before ? before : "";
    setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
    platform::WaylandMonitorSource source;
    const auto displays = ScreenIdentity::currentDisplays(source);
    if (before)
        setenv("WAYLAND_DISPLAY", kept.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
    return displays.empty() ? std::string() : displays.front().id;
}

}  // namespace vorlith::bench
