/*
 * Turns property changes on the X root window into deliver() calls on the owner. open() connects
 * and selects the events, the constructor hooks the connection's descriptor into GLib, and
 * onReadable drains what arrives.
 */
#include "platform/x11/CurrentDesktopSignal.h"

#include <glib-unix.h>

#include <X11/Xlib.h>

namespace vorlith::platform {

struct CurrentDesktopSignal::Impl {
    CurrentDesktopSignal* owner = nullptr;
    Display* display = nullptr;
    Atom currentDesktop = None;
    guint source = 0;

    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        bool changed = false;
        // Events already in Xlib's queue would not make the descriptor readable again, so the
        // queue is emptied; two switches read in one batch give one deliver().
        while (XPending(impl->display) > 0) {
            XEvent event;
            XNextEvent(impl->display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == impl->currentDesktop) changed = true;
        }
        if (changed) impl->owner->deliver();
        return G_SOURCE_CONTINUE;
    }
};

std::unique_ptr<CurrentDesktopSignal> CurrentDesktopSignal::open() {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) return nullptr;
    impl->currentDesktop = XInternAtom(impl->display, "_NET_CURRENT_DESKTOP", False);
    XSelectInput(impl->display, DefaultRootWindow(impl->display), PropertyChangeMask);
    // No reply is awaited here, so an unflushed request could stay in Xlib's output buffer.
    XFlush(impl->display);
    return std::unique_ptr<CurrentDesktopSignal>(new CurrentDesktopSignal(std::move(impl)));
}

CurrentDesktopSignal::CurrentDesktopSignal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner = this;
    impl_->source = g_unix_fd_add(ConnectionNumber(impl_->display), G_IO_IN, &Impl::onReadable, impl_.get());
}

CurrentDesktopSignal::~CurrentDesktopSignal() {
    // Removed first, since GLib polls the descriptor that XCloseDisplay closes.
    g_source_remove(impl_->source);
    XCloseDisplay(impl_->display);
}

}  // namespace vorlith::platform
