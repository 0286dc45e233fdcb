#include "platform/x11/BottomStacking.h"

#include <glib-unix.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class BottomStacker {
public:
    // Null when no display can be opened.
    static BottomStacker* shared() {
        static std::unique_ptr<BottomStacker> stacker = open();
        return stacker.get();
    }

    void keep(Window window, int rank) {
        ranks_[window] = rank;
        restack();
    }
    void release(Window window) { ranks_.erase(window); }

    ~BottomStacker() {
        g_source_remove(source_);
        XCloseDisplay(display_);
    }

private:
    static std::unique_ptr<BottomStacker> open() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        return std::unique_ptr<BottomStacker>(new BottomStacker(display));
    }

    explicit BottomStacker(Display* display) : display_(display) {
        root_ = DefaultRootWindow(display_);
        managerSelection_ = XInternAtom(display_, ("WM_S" + std::to_string(DefaultScreen(display_))).c_str(), False);
        supportingCheck_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        windowType_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        desktopType_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        processID_ = XInternAtom(display_, "_NET_WM_PID", False);
        // Any number of clients may follow the root's children; only redirecting is exclusive.
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XFlush(display_);
        source_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &BottomStacker::onReadable, this);
    }

    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<BottomStacker*>(data);
        bool restack = false;
        while (XPending(self->display_) > 0) {
            XEvent event;
            XNextEvent(self->display_, &event);
            if (event.type == MapNotify && event.xmap.event == self->root_) restack = true;
            if (event.type == ConfigureNotify && event.xconfigure.event == self->root_) {
                const Window window = event.xconfigure.window;
                // Our own lowering leaves a window of ours on top of nothing; anything else
                // (another window moved or raised, or GTK raising ours as it maps it) may
                // have put one of ours above another window.
                if (!self->ranks_.contains(window) ||
                    (event.xconfigure.above != None && !self->ranks_.contains(event.xconfigure.above)))
                    restack = true;
            }
        }
        if (restack) self->restack();
        return G_SOURCE_CONTINUE;
    }

    // A window manager owns the screen's WM_Sn selection (ICCCM) or names a check window
    // that names itself (EWMH).
    bool hasWindowManager() const {
        if (XGetSelectionOwner(display_, managerSelection_) != None) return true;
        const auto check = windowProperty(root_);
        return check && windowProperty(*check) == check;
    }

    std::optional<Window> windowProperty(Window window) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Window> found;
        if (XGetWindowProperty(display_, window, supportingCheck_, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data)
            found = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        if (data) XFree(data);
        return found;
    }

    void restack() {
        if (ranks_.empty()) return;
        // A window that is gone, or the check window of a manager that just quit, must not
        // end the process through Xlib's default handler: errors on this connection are
        // expected and passed over, and only while these requests are answered.
        XSync(display_, False);
        auto* previous = XSetErrorHandler(&ignoreErrors);
        if (!hasWindowManager()) {
            std::vector<std::pair<int, Window>> ordered;
            for (const auto& [window, rank] : ranks_) ordered.emplace_back(rank, window);
            // Each lowering puts a window at the very bottom: the highest rank goes first.
            std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& [rank, window] : ordered) XLowerWindow(display_, window);
        }
        lowerCoveringDesktops();
        XSync(display_, False);
        XSetErrorHandler(previous);
    }

    // Some desktops draw their picture and icons in one opaque window of the desktop's type
    // over the root (caja on MATE, xfdesktop on Xfce): a window manager stacks it with ours
    // in one layer and raises it whenever the person clicks the desktop, and mapped after
    // ours it covers them. The wallpaper is what the person chose to see there, so such a
    // window is sent below ours whenever it lies above one of them; the clicks that pass
    // through ours still reach it. A see-through desktop window (a 32-bit visual: icons
    // over whatever lies below) stays above. With a window manager, lowering is a request it
    // grants to the window the person just clicked, which is the one raised.
    void lowerCoveringDesktops() {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count) || !children) return;
        bool aboveOurs = false;
        for (unsigned int index = 0; index < count; ++index) {
            const Window window = children[index];
            if (ranks_.contains(window)) {
                aboveOurs = true;
                continue;
            }
            if (aboveOurs && coversAsDesktop(window)) XLowerWindow(display_, window);
        }
        XFree(children);
    }

    // Whether a shown top-level window of another process is an opaque desktop window.
    bool coversAsDesktop(Window window) const {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable ||
            attributes.depth == 32)
            return false;
        if (!hasAtom(window, windowType_, desktopType_)) return false;
        const auto pid = cardinal(window, processID_);
        return !pid || *pid != static_cast<unsigned long>(::getpid());
    }

    bool hasAtom(Window window, Atom property, Atom wanted) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display_, window, property, 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_ATOM && format == 32 && data)
            for (unsigned long index = 0; index < count && !found; ++index)
                found = reinterpret_cast<unsigned long*>(data)[index] == wanted;
        if (data) XFree(data);
        return found;
    }

    std::optional<unsigned long> cardinal(Window window, Atom property) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> found;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_CARDINAL && format == 32 && count == 1 && data)
            found = reinterpret_cast<unsigned long*>(data)[0];
        if (data) XFree(data);
        return found;
    }

    Display* display_;
    Window root_ = None;
    Atom managerSelection_ = None;
    Atom supportingCheck_ = None;
    Atom windowType_ = None;
    Atom desktopType_ = None;
    Atom processID_ = None;
    guint source_ = 0;
    std::map<Window, int> ranks_;
};

}  // namespace

void keepAtBottom(std::uint64_t window, int rank) {
    if (window == 0) return;
    if (auto* stacker = BottomStacker::shared()) stacker->keep(static_cast<Window>(window), rank);
}

void stopKeepingAtBottom(std::uint64_t window) {
    if (auto* stacker = BottomStacker::shared()) stacker->release(static_cast<Window>(window));
}

}  // namespace vorlith::platform
