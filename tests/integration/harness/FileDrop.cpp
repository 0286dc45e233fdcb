/*
 * Plays the source side of an XDND drag on the screen's own X connection. dropFiles checks the
 * target's version, takes the selection, sends enter and position, then runs an event loop in
 * which the target's messages decide the next step. A status message triggers the drop, a
 * selection request is answered with the URI list, and a finished message ends the loop. A refusal
 * or the deadline ends it too, and then the result is false.
 */
#include "harness/FileDrop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

namespace vorlith::integration {
namespace {

struct Atoms {
    explicit Atoms(Display* display)
        : aware(XInternAtom(display, "XdndAware", False)),
          enter(XInternAtom(display, "XdndEnter", False)),
          position(XInternAtom(display, "XdndPosition", False)),
          status(XInternAtom(display, "XdndStatus", False)),
          drop(XInternAtom(display, "XdndDrop", False)),
          leave(XInternAtom(display, "XdndLeave", False)),
          finished(XInternAtom(display, "XdndFinished", False)),
          selection(XInternAtom(display, "XdndSelection", False)),
          copy(XInternAtom(display, "XdndActionCopy", False)),
          uriList(XInternAtom(display, "text/uri-list", False)) {}
    Atom aware, enter, position, status, drop, leave, finished, selection, copy, uriList;
};

// The XDND version the window speaks, or 0 when it takes no drops.
long awareVersion(Display* display, Window window, const Atoms& atoms) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    // Xlib hands back format 32 data as an array of C longs, even where a long has 64 bits, hence
    // the cast to unsigned long.
    if (XGetWindowProperty(display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1)
        version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return version;
}

void send(Display* display, Window target, Atom message, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the event goes to the client that created the target window,
    // whatever events that client selected.
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

std::string uriOf(const std::filesystem::path& file) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes are read as unsigned, so those of a UTF-8 name above 127 stay valid for isalnum
    // and as indexes into hex. A space, 0x20, gives digits 2 and 0 and becomes "%20".
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

}  // namespace

bool dropFiles(const VirtualScreen& screen, XWindow target, int x, int y,
               const std::vector<std::filesystem::path>& files, std::chrono::milliseconds limit) {
    Display* display = screen.display();
    const Atoms atoms(display);
    // Speaks the lower of the two versions: a target at 4 is addressed with 4, one above 5 with 5.
    // A window without XdndAware yields 0 and is turned away below, before anything is created.
    const long version = std::min(awareVersion(display, target, atoms), 5L);
    if (version < 3) return false;
    std::string list;
    // text/uri-list ends each line with CR LF, the last one included.
    for (const auto& file : files) list += uriOf(file) + "\r\n";

    // Never mapped: the window serves as the drag's identity, owning the selection and receiving
    // the target's replies.
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    // Ownership comes before the first message, since the target may ask for the data as soon as
    // it knows of the drag.
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
    // The version sits in the top byte, so 5 becomes 0x05000000. The lowest bit stays clear, which
    // says the offered types all fit in this message.
    send(display, target, atoms.enter, static_cast<long>(source), version << 24, static_cast<long>(atoms.uriList), 0,
         0);
    // The point is packed as x in the upper 16 bits and y in the lower: (100, 50) becomes
    // 0x00640032. XDND reads it as root window coordinates, and a negative y would overwrite the x
    // half.
    send(display, target, atoms.position, static_cast<long>(source), 0, (x << 16) | y, CurrentTime,
         static_cast<long>(atoms.copy));

    bool accepted = false, dropped = false, finished = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue and would outlast the deadline, so it is reached
        // only when an event is waiting. XSync brings in what the server has sent, and the 10 ms
        // pause keeps the loop from spinning.
        if (!XPending(display)) {
            XSync(display, False);
            if (!XPending(display)) {
                struct timespec pause {
                    0, 10'000'000
                };
                nanosleep(&pause, nullptr);
                continue;
            }
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.window == source) {
            // A target may send several status messages; dropped makes sure that only the first
            // one leads to a drop.
            if (event.xclient.message_type == atoms.status && !dropped) {
                accepted = (event.xclient.data.l[1] & 1) != 0;
                if (!accepted) break;
                send(display, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (event.xclient.message_type == atoms.finished) {
                finished = true;
                // Version 5 says whether the target took it.
                if (version >= 5) accepted = (event.xclient.data.l[1] & 1) != 0;
            }
        } else if (event.type == SelectionRequest && event.xselectionrequest.owner == source) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion was refused; it stays so for any type
            // but the URI list.
            reply.xselection.property = None;
            if (request.target == atoms.uriList) {
                // Older clients may name no property, and the convention is then to use the target
                // atom as its name.
                const Atom property = request.property ? request.property : request.target;
                XChangeProperty(display, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply.xselection.property = property;
            }
            // Sent after the property is written, because the requestor reads it once this notice
            // arrives.
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        }
    }
    if (!finished) send(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
    XDestroyWindow(display, source);
    XSync(display, False);
    // Acceptance in the status message alone is not enough: the target must also have reported
    // that it finished.
    return accepted && finished;
}

}  // namespace vorlith::integration
