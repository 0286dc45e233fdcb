#pragma once

// A desktop setter's root picture and a reader of the root picture's pixels, for the
// root-window backend's tests under Xvfb. Include from *X11Tests.cpp files only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>

namespace vorlith::platform::testing {

// Leaves a root picture as other desktop setters do: a pixmap that outlives its client,
// named by both root properties, painted by `colorAt(x, y)` as 0xRRGGBB.
inline void setRootPictureAsAnotherSetter(const std::function<unsigned long(int, int)>& colorAt) {
    Display* display = XOpenDisplay(nullptr);
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
    const unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
    Pixmap pixmap = XCreatePixmap(display, root, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
    GC context = XCreateGC(display, pixmap, 0, nullptr);
    // Bands of 8 × 8, so the picture is cheap to paint and still has detail.
    for (unsigned y = 0; y < height; y += 8) {
        for (unsigned x = 0; x < width; x += 8) {
            XSetForeground(display, context, colorAt(static_cast<int>(x), static_cast<int>(y)));
            XFillRectangle(display, pixmap, context, static_cast<int>(x), static_cast<int>(y), 8, 8);
        }
    }
    XFreeGC(display, context);
    const long value = static_cast<long>(pixmap);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        XChangeProperty(display, root, XInternAtom(display, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
}

// The root picture's colour at (x, y) as 0xRRGGBB on a 24-bit TrueColor screen; ~0 when
// there is no root picture.
inline unsigned long rootPictureColor(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    Atom property = XInternAtom(display, "_XROOTPMAP_ID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    unsigned long color = ~0ul;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_PIXMAP, &type, &format,
                           &count, &remaining, &data) == Success &&
        count == 1) {
        const Pixmap pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
        if (XImage* image = XGetImage(display, pixmap, x, y, 1, 1, AllPlanes, ZPixmap)) {
            color = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
        }
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return color;
}

}  // namespace vorlith::platform::testing
