/*
 * Finds the level of the topmost viewable window at a global point by walking the stacking order
 * from front to back and testing each window's rectangle in root pixels. The order comes from the
 * window manager's list, or from the root window's children when that list is empty. Every
 * question reads monitors, stacking and geometry anew; only the X connection is kept between
 * calls.
 */
#include "platform/x11/WindowStack.h"

#include "platform/x11/EwmhWindow.h"
#include "platform/x11/XRandrMonitorSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

class X11WindowStack final : public WindowStack {
public:
    X11WindowStack() : display_(XOpenDisplay(nullptr)) {}
    ~X11WindowStack() override {
        if (display_) XCloseDisplay(display_);
    }

    std::optional<int> levelOfWindowAt(ScreenPoint point) override {
        if (!display_) return std::nullopt;
        PixelRect pixel = XRandrMonitorSource().screenSpace().toPixels(ScreenRect{point.x, point.y, 0, 0});
        Window root = DefaultRootWindow(display_);
        std::vector<Window> stacking = windowList(root, "_NET_CLIENT_LIST_STACKING");
        bool managed = !stacking.empty();
        if (!managed) stacking = ewmh::rootChildren(display_, root);
        // Bottom to top in both lists: the topmost hit is the last.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
            if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
            int x = 0, y = 0;
            Window child = None;
            // The position in the attributes is relative to the parent, which may be a frame, so
            // the window's own corner is translated to the root.
            if (!XTranslateCoordinates(display_, *it, root, 0, 0, &x, &y, &child)) continue;
            // The far edges are excluded: a window at x 100 with width 50 covers pixels 100 to
            // 149.
            if (pixel.x < x || pixel.x >= x + attributes.width || pixel.y < y || pixel.y >= y + attributes.height)
                continue;
            return levelOf(*it, attributes.override_redirect != 0);
        }
        return std::nullopt;
    }

private:
    std::vector<Window> windowList(Window window, const char* property) {
        return ewmh::longList(display_, window, property, XA_WINDOW, 65536);
    }

    int levelOf(Window window, bool overrideRedirect) { return ewmh::levelOf(display_, window, overrideRedirect); }

    Display* display_;
};

}  // namespace

std::unique_ptr<WindowStack> makeX11WindowStack() { return std::make_unique<X11WindowStack>(); }

}  // namespace vorlith::platform
