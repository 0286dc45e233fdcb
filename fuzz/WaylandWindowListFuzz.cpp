// Feeds a compositor's window-list and output events, as arbitrary bytes that
// libwayland-client parses, to the window list read from wlroots' foreign-toplevel protocol
// and to the output layout it places windows with: new windows and their titles, app ids,
// states, outputs entered and left, closings, and the outputs' modes, scales, places and
// removals. Whatever it is told, the listing it gives stays within what it may report.
#include "FuzzWaylandCompositor.h"
#include "platform/wayland/WaylandWindowList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlith::fuzzing::FuzzWaylandCompositor compositor({data, size});
    {
        auto list = vorlith::platform::makeWaylandWindowList({"com.vorlith.Vorlith"});
        for (int look = 0; look < 2; ++look)
            for (const auto& window : list->snapshot().windows)
                if (!window.bounds.isFinite()) std::abort();
    }
    return 0;
}
