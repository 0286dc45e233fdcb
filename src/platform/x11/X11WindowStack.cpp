#include "platform/x11/WindowStack.h"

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
        if (!managed) stacking = rootChildren(root);
        // Bottom to top in both lists: the topmost hit is the last.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, *it, &attributes)) continue;
            if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
            int x = 0, y = 0;
            Window child = None;
            if (!XTranslateCoordinates(display_, *it, root, 0, 0, &x, &y, &child)) continue;
            if (pixel.x < x || pixel.x >= x + attributes.width || pixel.y < y || pixel.y >= y + attributes.height)
                continue;
            return levelOf(*it, attributes.override_redirect != 0);
        }
        return std::nullopt;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // A property holding a list of 32-bit X values (windows or atoms), empty when absent.
    std::vector<unsigned long> longList(Window window, const char* property, Atom itemType, long maxLength) {
        std::vector<unsigned long> result;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, atom(property), 0, maxLength, False, itemType, &type, &format, &count,
                               &remaining, &data) == Success &&
            data && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            result.assign(values, values + count);
        }
        if (data) XFree(data);
        return result;
    }
    std::vector<Window> windowList(Window window, const char* property) {
        return longList(window, property, XA_WINDOW, 65536);
    }
    std::vector<Atom> atomList(Window window, const char* property) {
        return longList(window, property, XA_ATOM, 1024);
    }

    std::vector<Window> rootChildren(Window root) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) && children)
            result.assign(children, children + count);
        if (children) XFree(children);
        return result;
    }

    bool has(const std::vector<Atom>& atoms, const char* name) {
        Atom wanted = atom(name);
        for (Atom value : atoms)
            if (value == wanted) return true;
        return false;
    }

    int levelOf(Window window, bool overrideRedirect) {
        std::vector<Atom> types = atomList(window, "_NET_WM_WINDOW_TYPE");
        std::vector<Atom> states = atomList(window, "_NET_WM_STATE");
        if (has(types, "_NET_WM_WINDOW_TYPE_DESKTOP")) return WindowLevel::desktop;
        if (overrideRedirect) return WindowLevel::popUp;
        if (has(types, "_NET_WM_WINDOW_TYPE_DOCK")) return WindowLevel::dock;
        if (has(states, "_NET_WM_STATE_BELOW")) return WindowLevel::belowNormal;
        if (has(states, "_NET_WM_STATE_ABOVE")) return WindowLevel::above;
        return WindowLevel::normal;
    }

    Display* display_;
};

}  // namespace

std::unique_ptr<WindowStack> makeX11WindowStack() { return std::make_unique<X11WindowStack>(); }

}  // namespace vorlith::platform
