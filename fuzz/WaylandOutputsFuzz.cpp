// Feeds a compositor's output events, as arbitrary bytes that libwayland-client parses, to
// the monitors read from wl_output and xdg-output: names, descriptions, geometry, modes,
// scales, logical places and sizes, in any order and amount. Whatever it is told, every
// monitor it gives has a finite scale and refresh rate.
#include "FuzzWaylandCompositor.h"
#include "platform/wayland/WaylandMonitorSource.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlith::fuzzing::FuzzWaylandCompositor compositor({data, size});
    {
        // No connector's EDID is read: the folder of the kernel's connectors is not there.
        vorlith::platform::WaylandMonitorSource source("/nonexistent");
        for (const auto& monitor : source.monitors())
            if (!std::isfinite(monitor.scale) || !std::isfinite(monitor.refreshRate)) std::abort();
    }
    return 0;
}
