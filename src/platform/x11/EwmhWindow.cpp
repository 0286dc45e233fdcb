/*
 * Reads window properties and the root's children from the X server and sorts windows into levels.
 * levelOf gets type and state lists through longList and searches them with hasAtom. An
 * IgnoredErrors object held around such calls keeps errors, such as for a window already gone,
 * from the previous handler.
 */
#include "platform/x11/EwmhWindow.h"

#include "platform/x11/WindowStack.h"

#include <X11/Xatom.h>

namespace vorlith::platform::ewmh {

// maxLength counts 32-bit units, and a longer property is cut there. A missing property, or one of
// another type or format, gives an empty list.
std::vector<unsigned long> longList(Display* display, Window window, const char* property, Atom itemType,
                                    long maxLength) {
    std::vector<unsigned long> result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, maxLength, False, itemType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32 && type == itemType) {
        // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux.
        auto* values = reinterpret_cast<unsigned long*>(data);
        result.assign(values, values + count);
    }
    if (data) XFree(data);
    return result;
}

// Bottom to top, as XQueryTree lists them; empty when the query fails.
std::vector<Window> rootChildren(Display* display, Window root) {
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children)
        result.assign(children, children + count);
    if (children) XFree(children);
    return result;
}

bool hasAtom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
    const Atom wanted = XInternAtom(display, name, False);
    for (unsigned long value : atoms)
        if (value == wanted) return true;
    return false;
}

// The first match decides: a dock that also has the BELOW state is still a dock, and a desktop
// window stays one even with override-redirect.
int levelOf(Display* display, Window window, bool overrideRedirect) {
    const auto types = longList(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, 1024);
    const auto states = longList(display, window, "_NET_WM_STATE", XA_ATOM, 1024);
    if (hasAtom(display, types, "_NET_WM_WINDOW_TYPE_DESKTOP")) return WindowLevel::desktop;
    if (overrideRedirect) return WindowLevel::popUp;
    for (const char* transient :
         {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
          "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
        if (hasAtom(display, types, transient)) return WindowLevel::popUp;
    if (hasAtom(display, types, "_NET_WM_WINDOW_TYPE_DOCK")) return WindowLevel::dock;
    if (hasAtom(display, states, "_NET_WM_STATE_BELOW")) return WindowLevel::belowNormal;
    if (hasAtom(display, states, "_NET_WM_STATE_ABOVE")) return WindowLevel::above;
    return WindowLevel::normal;
}

namespace {
int ignoreError(Display*, XErrorEvent*) { return 0; }
}  // namespace

IgnoredErrors::IgnoredErrors(Display* display) : display_(display) {
    // Errors of earlier requests still reach the previous handler.
    XSync(display_, False);
    previous_ = XSetErrorHandler(&ignoreError);
}

IgnoredErrors::~IgnoredErrors() {
    // Waits until errors of the requests made meanwhile have come in. The handler is process-wide,
    // so nested objects must end in reverse order.
    XSync(display_, False);
    XSetErrorHandler(previous_);
}

}  // namespace vorlith::platform::ewmh
