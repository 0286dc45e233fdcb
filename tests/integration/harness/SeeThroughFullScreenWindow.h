#pragma once

#include "harness/VirtualScreen.h"

namespace vorlith::integration {

// A client's window that asks the window manager for full screen on a monitor, as a game or
// a film player does, but shows nothing: its shape is empty, so what lies below stays in
// sight, and a test can see that the wallpaper under it stops. Needs a window manager.
class SeeThroughFullScreenWindow {
public:
    SeeThroughFullScreenWindow(const VirtualScreen& screen, const VirtualScreen::Monitor& monitor);
    ~SeeThroughFullScreenWindow() { close(); }
    SeeThroughFullScreenWindow(const SeeThroughFullScreenWindow&) = delete;
    SeeThroughFullScreenWindow& operator=(const SeeThroughFullScreenWindow&) = delete;

    XWindow window() const { return window_; }
    void close();

private:
    _XDisplay* display_;
    XWindow window_ = 0;
};

}  // namespace vorlith::integration
