#pragma once

#include "harness/VirtualScreen.h"

namespace vorlith::integration {

// A client's window that asks the window manager for full screen on a monitor, as a game or
// a film player does, and says which process it belongs to, as every toolkit does. Needs a
// window manager. Opaque, it is dark grey (0x303030); see-through, its shape is empty, so what
// lies below stays in sight and a test can see that the wallpaper under it stops.
class FullScreenWindow {
public:
    enum class Look { opaque, seeThrough };

    FullScreenWindow(const VirtualScreen& screen, const VirtualScreen::Monitor& monitor, Look look = Look::opaque);
    ~FullScreenWindow() { close(); }
    FullScreenWindow(const FullScreenWindow&) = delete;
    FullScreenWindow& operator=(const FullScreenWindow&) = delete;

    XWindow window() const { return window_; }
    void close();

private:
    _XDisplay* display_;
    XWindow window_ = 0;
};

}  // namespace vorlith::integration
