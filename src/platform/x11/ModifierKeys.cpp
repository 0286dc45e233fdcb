#include "platform/x11/ModifierKeys.h"

#include <X11/Xlib.h>

namespace vorlith::platform {

std::uint64_t modifierFlagsFromXState(unsigned int state) {
    std::uint64_t flags = 0;
    if (state & ShiftMask) flags |= kShiftKeyFlag;
    if (state & ControlMask) flags |= kControlKeyFlag;
    if (state & Mod1Mask) flags |= kOptionKeyFlag;
    return flags;
}

std::uint64_t currentModifierFlags() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window root = DefaultRootWindow(display);
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int state = 0;
    // The mask is valid even when the pointer is on another screen (the call then returns
    // false only to say so).
    XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &state);
    XCloseDisplay(display);
    return modifierFlagsFromXState(state);
}

}  // namespace vorlith::platform
