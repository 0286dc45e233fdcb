#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace vorlith::platform {

// Time since the person's last input as the Wayland compositor tells it through
// ext-idle-notify-v1, on GDK's connection where GTK runs on Wayland, else on a connection of
// its own to WAYLAND_DISPLAY read through GLib's default main context: the compositor says
// when the seat has been idle for `threshold` and when input comes back. Nothing waits for the
// compositor: it is available once its announcements have been read on the main loop. Until
// the first word of idleness, no input is taken to be older than the threshold, so the time
// reads 0: fine for rules counted in minutes. Main thread only.
class WaylandIdleTime {
public:
    explicit WaylandIdleTime(std::chrono::milliseconds threshold = std::chrono::seconds(5));
    ~WaylandIdleTime();
    WaylandIdleTime(const WaylandIdleTime&) = delete;
    WaylandIdleTime& operator=(const WaylandIdleTime&) = delete;

    // False without a compositor, or one that offers no idle notification.
    bool isAvailable() const;
    // None when not available.
    std::optional<double> secondsSinceInput() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vorlith::platform
