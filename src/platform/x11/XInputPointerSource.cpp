/*
 * Reports pointer motion and the presses and releases of button 1 anywhere on the screen, through
 * XInput 2 raw events on a connection of its own. `start` selects the events and has the GLib main
 * loop watch the connection; when it turns readable, `drain` empties the event queue and calls the
 * handlers. The raw events only signal that something happened: the position passed on comes from
 * asking the server where the pointer is at that moment.
 */
#include "platform/x11/PointerSource.h"

#include "platform/windowing/OwnWindows.h"
#include "platform/x11/XRandrMonitorSource.h"

#include <glib-unix.h>
#include <glib.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>

namespace vorlith::platform {
namespace {

class XInputPointerSource final : public PointerSource {
public:
    ~XInputPointerSource() override { stop(); }

    bool start(Handlers handlers) override {
        // A second start replaces the first: the old source, handlers and connection go before new
        // ones are made. The failure paths below also leave the object stopped, with no handlers
        // stored.
        stop();
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int event = 0, error = 0;
        // From 2.1 on, raw events arrive even while another client grabs the pointer (as
        // a catcher window does from press to release).
        int major = 2, minor = 2;
        if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success) {
            stop();
            return false;
        }
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawMotion);
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawButtonRelease);
        XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
        XISelectEvents(display_, DefaultRootWindow(display_), &eventMask, 1);
        // Xlib buffers requests. Left in the buffer, the selection would not reach the server, and
        // the descriptor would not turn readable for these events.
        XFlush(display_);
        space_.emplace(XRandrMonitorSource().screenSpace());
        handlers_ = std::move(handlers);
        source_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &XInputPointerSource::readable, this);
        return true;
    }

    void stop() override {
        // The source goes before the connection, so that GLib never watches a closed descriptor.
        if (source_) g_source_remove(source_);
        source_ = 0;
        handlers_ = {};
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    static gboolean readable(gint, GIOCondition, gpointer data) {
        static_cast<XInputPointerSource*>(data)->drain();
        return G_SOURCE_CONTINUE;
    }

    void drain() {
        // The queue is emptied completely, since Xlib may take several events off the socket at
        // once, and those left in its own queue would not make the descriptor readable again.
        while (display_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode_) continue;
            if (!XGetEventData(display_, &event.xcookie)) continue;
            int type = event.xcookie.evtype;
            // For raw button events `detail` is the button number. It is copied out now because
            // the cookie's data is freed on the next line.
            int button = type == XI_RawMotion ? 0 : static_cast<XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(display_, &event.xcookie);
            if (type == XI_RawMotion) {
                if (auto point = pointer(nullptr); point && handlers_.moved) handlers_.moved(*point);
            } else if ((type == XI_RawButtonPress || type == XI_RawButtonRelease) && button == 1) {
                // Only presses are dropped over our own windows; a release passes there too, so
                // that a press begun elsewhere still gets its end.
                bool down = type == XI_RawButtonPress;
                bool overOwnWindow = false;
                auto point = pointer(&overOwnWindow);
                // Our own catchers report their presses themselves; reporting them here
                // too would clear the press they started and lose its release.
                if (!point || (down && overOwnWindow)) continue;
                if (handlers_.button) handlers_.button(down, *point);
            }
            // A handler may have stopped the source.
            if (!display_) return;
        }
    }

    std::optional<ScreenPoint> pointer(bool* overOwnWindow) {
        Window root = DefaultRootWindow(display_);
        Window rootReturn = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        // False means that the pointer is on another screen of the display, where it has no
        // position on this root.
        if (!XQueryPointer(display_, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons)) return std::nullopt;
        if (overOwnWindow) {
            // Walk down from the top-level (perhaps a window manager's frame) to the client.
            Window current = child;
            // Each query names the child of `current` that holds the pointer, and None at the
            // innermost window. The limit of eight levels also bounds the round trips per press.
            for (int depth = 0; current != None && depth < 8; ++depth) {
                if (OwnWindows::contains(current)) {
                    *overOwnWindow = true;
                    break;
                }
                Window next = None;
                if (!XQueryPointer(display_, current, &rootReturn, &next, &rootX, &rootY, &x, &y, &buttons)) break;
                current = next;
            }
        }
        return space_->toGlobal(rootX, rootY);
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    guint source_ = 0;
    Handlers handlers_;
    std::optional<ScreenSpace> space_;
};

}  // namespace

std::unique_ptr<PointerSource> makeXInputPointerSource() { return std::make_unique<XInputPointerSource>(); }

}  // namespace vorlith::platform
