/*
 * Creates a plain X window whose properties ask for full screen, and maps it on the given screen's
 * connection. That connection is borrowed, so the screen must outlive the window.
 */
#include "harness/FullScreenWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <unistd.h>

namespace vorlith::integration {

FullScreenWindow::FullScreenWindow(const VirtualScreen& screen, const VirtualScreen::Monitor& monitor, Look look)
    : display_(screen.display()) {
    Display* display = display_;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), monitor.x + 20, 20, 200, 150, 0, 0, 0x303030);
    XStoreName(display, window_, "Full screen game");
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // Set before mapping, since a window manager reads the initial state from this property when
    // the window is mapped; changing it later takes a client message.
    XChangeProperty(display, window_, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullScreen), 1);
    // As every toolkit does, it says which process it belongs to.
    const long pid = ::getpid();
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (look == Look::seeThrough) {
        // No pixel of it shows, nor takes the pointer.
        XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XShapeCombineRectangles(display, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
    XMapWindow(display, window_);
    XSync(display, False);
}

void FullScreenWindow::close() {
    if (!window_) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    // Clearing the handle makes a second close harmless, such as the destructor's after an
    // explicit one.
    window_ = 0;
}

}  // namespace vorlith::integration
