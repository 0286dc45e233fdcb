#pragma once

#include "platform/x11/MonitorSource.h"

#include <filesystem>
#include <memory>

struct wl_display;

namespace vorlith::platform {

// The outputs of the Wayland compositor: on `shared` (GDK's connection) where given, else on a
// connection of its own to WAYLAND_DISPLAY, read on an event queue of its own either way. A
// connection already open costs the compositor nothing more, a new one may: KWin checks each
// new one of a program it gives restricted interfaces to, for seconds on a busy machine. The
// outputs are bound once, as the compositor announces them, and kept for the life of the
// source, their events read at each call: binding an output anew makes the compositor tell
// every surface and listed window of the connection that is on it, and letting one go on a
// connection others read takes care (see the destructor). Names and scales from wl_output
// (version 4 where offered), logical places and sizes from xdg-output. Bounds are logical
// pixels times the first output's scale, so that the global space, which divides by the
// primary's scale, lands on the compositor's logical layout; the first output plays the
// primary, as it does for GDK. A monitor's EDID is the kernel's for the output's connector
// (see `connectorEdid`), so its id equals the X11 path's; without one, the output's
// connector, make, model and description make a lasting id. No monitors without a
// compositor. Main thread only, on a shared connection that of its owner.
class WaylandMonitorSource final : public MonitorSource {
public:
    explicit WaylandMonitorSource(std::filesystem::path drmRoot = "/sys/class/drm", wl_display* shared = nullptr);
    // On a shared connection the outputs' proxies outlive the source until its owner has read
    // all the compositor said of them: events on the owner's queue name them, and libwayland
    // (1.21) loses a proxy destroyed while one waits.
    ~WaylandMonitorSource() override;
    WaylandMonitorSource(const WaylandMonitorSource&) = delete;
    WaylandMonitorSource& operator=(const WaylandMonitorSource&) = delete;

    std::vector<MonitorInfo> monitors() override;

private:
    struct Connection;
    std::filesystem::path drmRoot_;
    std::unique_ptr<Connection> connection_;
};

// The id of a monitor known only by the text that names it: a name-based UUID in a namespace
// of its own, so it never equals an EDID-derived one.
std::string displayUuidFromName(std::string_view name);

}  // namespace vorlith::platform
