#include "platform/wayland/WaylandEvents.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>

namespace vorlith::platform {

namespace {

// Whether the socket holds bytes now; never waits.
bool socketHasBytes(int fd) {
    pollfd polled{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&polled, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (polled.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

bool dispatchWithoutWaiting(wl_display* display) {
    // A read may only be prepared on an empty queue: what is queued already goes first.
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return false;
    // A full socket (EAGAIN) takes the rest of the requests at the next turn.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    if (!socketHasBytes(wl_display_get_fd(display))) {
        wl_display_cancel_read(display);
        return wl_display_get_error(display) == 0;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
    // The listeners' own requests (a window's details asked for as it is announced).
    return wl_display_flush(display) >= 0 || errno == EAGAIN;
}

}  // namespace vorlith::platform
