/*
 * Starts marco and then caja in the session, and finds caja's desktop window through Xlib on the
 * screen's own display connection. Each start waits for its effect, and the window found last is
 * what marks the desktop as running; after an early return it stays empty. Pixels are read from
 * that window, while settings go through `gsettings` in the session. Call the methods that use the
 * display only when the session has a screen.
 */
#include "harness/MateDesktop.h"

#include "harness/Eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorlith::integration {
namespace fs = std::filesystem;

namespace {

// Gives the window only if the property holds exactly one value of type WINDOW; a missing property
// or another type gives nothing.
std::optional<Window> windowProperty(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> found;
    // Xlib hands over values of format 32 as an array of `unsigned long`, 64 bits wide on 64-bit
    // Linux, which is why the data is read as that type and not as 32-bit integers.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        found = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return found;
}

bool hasWindowManager(Display* display) {
    const auto check = windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    // The window named on the root must name itself too. The root's property alone can outlive the
    // window manager that set it, so it would not prove that one is running.
    return check && windowProperty(display, *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

bool isDesktopTyped(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool desktop = false;
    const Atom wanted = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // A window may list several types in order of preference; the first eight are read, and the
    // desktop's may be any of them.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 8, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < count; ++i) desktop = desktop || reinterpret_cast<Atom*>(data)[i] == wanted;
    if (data) XFree(data);
    return desktop;
}

// caja's shown window of the desktop's type, wherever marco put it.
std::optional<Window> cajaDesktop(Display* display) {
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // Windows can vanish between the query and this call, and hidden ones do not count as the
        // desktop shown.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) continue;
        // The class is compared before the strings are freed: Xlib allocated both, and the caller
        // must release them.
        const bool caja = hint.res_class && std::string(hint.res_class) == "Caja";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (caja && isDesktopTyped(display, children[i])) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

std::string fileText(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool MateDesktop::isInstalled() {
    // The commands run in the test process's own environment, not a session's. The `&&` chain
    // stops at the first one missing, so `gsettings` is asked for schemas only once it is known to
    // exist.
    return std::system(
               "command -v marco >/dev/null 2>&1 && command -v caja >/dev/null 2>&1 && "
               "command -v gsettings >/dev/null 2>&1 && gsettings list-keys org.mate.background >/dev/null "
               "2>&1 && gsettings list-keys org.mate.peripherals-mouse >/dev/null 2>&1") == 0 &&
           fs::exists("/usr/share/dbus-1/services/ca.desrt.dconf.service");
}

MateDesktop::MateDesktop(UserSession& session) : session_(session) {
    VirtualScreen* screen = session.screen();
    if (!screen || !screen->isRunning()) return;
    // Set before either program starts, so that both inherit the names.
    session.setVariable("XDG_CURRENT_DESKTOP", "MATE");
    session.setVariable("DESKTOP_SESSION", "mate");
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"marco", "--sm-disable", "--replace"},
                                                    session.environment(), session.home() / "marco.log");
    // caja starts only once a window manager has announced itself, so its desktop window is
    // managed from the beginning.
    if (!eventually([&] { return hasWindowManager(screen->display()); }, 30s)) return;
    // -n: the desktop only, no folder window. Local files only, without the daemons of GIO's
    // virtual file system and volume monitors, which the desktop shown here does not need.
    Environment environment = session.environment();
    // Changed in a copy: caja alone gets these two, and other programs of the session keep their
    // own.
    environment["GIO_USE_VFS"] = "local";
    environment["GIO_USE_VOLUME_MONITOR"] = "unix";
    fileManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"caja", "--force-desktop", "-n"},
                                                  environment, session.home() / "caja.log");
    // The result of the wait is not needed, as each try stores its answer in `desktopWindow_`,
    // which stays empty if the time runs out.
    eventually([&] { return (desktopWindow_ = cajaDesktop(screen->display())).has_value(); }, 60s);
}

MateDesktop::~MateDesktop() {
    // caja goes first, while its window manager is still there.
    fileManager_.reset();
    windowManager_.reset();
}

bool MateDesktop::composites() const {
    Display* display = session_.screen()->display();
    // A compositing manager owns the selection named after its screen, `_NET_WM_CM_S0` for screen
    // 0; no owner means no compositing.
    const Atom selection =
        XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

Rgb MateDesktop::desktopPixel(int x, int y) const {
    // 0 is also the colour black, so a test that expects black cannot tell it from a failure.
    if (!desktopWindow_) return 0;
    Display* display = session_.screen()->display();
    int windowX = 0, windowY = 0;
    Window child = None;
    // From the screen's coordinates to the window's: with the window at (10, 20), the point (110,
    // 220) becomes (100, 200). The point must lie inside the window, or XGetImage raises an X
    // error.
    XTranslateCoordinates(display, DefaultRootWindow(display), *desktopWindow_, x, y, &windowX, &windowY, &child);
    XImage* image = XGetImage(display, *desktopWindow_, windowX, windowY, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    // Keeps the 24 colour bits and drops what a 32-bit visual holds above them: 0xFF3584E4 becomes
    // 0x3584E4.
    const Rgb pixel = static_cast<Rgb>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

std::string MateDesktop::background(const char* key) const {
    return withoutLineEnd(session_.output({"gsettings", "get", "org.mate.background", key}));
}

bool MateDesktop::setBackground(const char* key, const std::string& value) const {
    // `value` is in the text form `gsettings` parses, as `background()` returns it, so a value
    // read earlier can be put back unchanged.
    return session_.run({"gsettings", "set", "org.mate.background", key, value}) == 0;
}

std::string MateDesktop::describe() const {
    // A log that cannot be opened adds no text, so this also works when caja was never started.
    return "marco said:\n" + fileText(session_.home() / "marco.log") + "caja said:\n" +
           fileText(session_.home() / "caja.log");
}

}  // namespace vorlith::integration
