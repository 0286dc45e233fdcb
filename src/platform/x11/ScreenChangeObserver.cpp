#include "platform/x11/ScreenChangeObserver.h"

#include "platform/windowing/GtkMonitorChanges.h"
#include "platform/windowing/GtkSupport.h"

#include <glib-unix.h>
#include <glib.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vorlith::platform {

struct ScreenChangeObserver::Connection {
    Display* display = nullptr;
    int eventBase = 0;
    guint source = 0;

    ~Connection() {
        if (source) g_source_remove(source);
        if (display) XCloseDisplay(display);
    }

    // Reads every queued event; true when one of them changed the configuration.
    bool drain() {
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Monitors defined on their own (RandR 1.5: a monitor added or removed without
            // touching an output) are announced only as the root window's configuration.
            if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(display)) {
                changed = true;
                continue;
            }
            int relativeType = event.type - eventBase;
            int subtype = relativeType == RRNotify ? reinterpret_cast<XRRNotifyEvent&>(event).subtype : -1;
            if (!isConfigurationChange(relativeType, subtype)) continue;
            // Keeps Xlib's idea of the screen's size current for this connection.
            XRRUpdateConfiguration(&event);
            changed = true;
        }
        return changed;
    }

    static gboolean readable(gint, GIOCondition, gpointer data) {
        auto* observer = static_cast<ScreenChangeObserver*>(data);
        if (!observer->connection_->drain()) return G_SOURCE_CONTINUE;
        // Last, on a copy: `changed` may end the observation, and with it the observer.
        std::function<void()> changed = observer->changed_;
        if (changed) changed();
        return G_SOURCE_CONTINUE;
    }
};

ScreenChangeObserver::ScreenChangeObserver(std::function<void()> changed)
    : changed_(std::move(changed)), connection_(std::make_unique<Connection>()) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    connection_->display = display;
    int errorBase = 0, major = 0, minor = 0;
    // Output and CRTC notifications came with 1.2.
    if (!XRRQueryExtension(display, &connection_->eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 2)) {
        XCloseDisplay(display);
        connection_->display = nullptr;
        return;
    }
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    // Waited for: once the observer exists the server sends it every later change, where a
    // flush alone let another client's change be handled before the selection.
    XSync(display, False);
    connection_->source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, &Connection::readable, this);
}

ScreenChangeObserver::~ScreenChangeObserver() = default;

bool ScreenChangeObserver::isWatching() const { return connection_->source != 0; }

bool ScreenChangeObserver::isConfigurationChange(int relativeType, int notifySubtype) {
    if (relativeType == RRScreenChangeNotify) return true;
    if (relativeType != RRNotify) return false;
    // Output properties (a new EDID, say) come with an output change when they matter.
    return notifySubtype == RRNotify_CrtcChange || notifySubtype == RRNotify_OutputChange;
}

std::shared_ptr<void> observeScreenChanges(std::function<void()> changed) {
    // On Wayland the X server (Xwayland, if any) knows the outputs only second-hand.
    if (gtkOnWayland()) return observeGtkMonitorChanges(std::move(changed));
    return std::make_shared<ScreenChangeObserver>(std::move(changed));
}

}  // namespace vorlith::platform
