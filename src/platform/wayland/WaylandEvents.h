#pragma once

struct wl_display;

namespace vorlith::platform {

// Hands the listeners of `display`'s default queue what the compositor has said so far, and
// sends what they asked in return, without ever waiting for the compositor: the main loop
// calls this when the connection's socket was readable, but a round trip made meanwhile may
// have read those bytes already, and a blocking read (wl_display_dispatch) would then hold
// the whole application until the compositor next speaks, which may be never. False once the
// connection is lost.
bool dispatchWithoutWaiting(wl_display* display);

}  // namespace vorlith::platform
