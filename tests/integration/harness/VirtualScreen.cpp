/*
 * Runs an Xvfb server of the test's own and acts as a client of it: it lays out RandR monitors,
 * reads pixels, finds windows and sends input. The constructor starts the server, learns the
 * display number through a pipe, opens display_ and adds the monitors side by side; if a step
 * before that fails it returns without an open display, which the other methods need. Windows are
 * found by walking the server's window tree afresh on each call, so a window may vanish between
 * two requests. Input goes through XTest and ends with XSync, so the server has handled it on
 * return, though the programs may not have.
 */
#include "harness/VirtualScreen.h"

#include "harness/Eventually.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace vorlith::integration {
namespace fs = std::filesystem;

namespace {

// Xlib reports a request that failed on a window gone meanwhile through this handler,
// which would otherwise end the test process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Prefers the UTF-8 title of EWMH and falls back to the older WM_NAME for clients that set only
// that.
std::string windowTitle(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in units of 32 bits, so 1024 reads at most 4096 bytes of the title.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Appends matches to `found`, a parent before its children. The root has depth 0, top-level
// windows 1 and their children 2, where the walk stops. Hidden windows are included, so callers
// that need a visible one check that themselves.
void collectTitled(Display* display, Window window, const std::string& text, int depth, std::vector<XWindow>& found) {
    const std::string title = windowTitle(display, window);
    if (!title.empty() && title.find(text) != std::string::npos) found.push_back(window);
    // Top-level windows, and one level below a window manager's frames.
    if (depth >= 2) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Fails when the window has gone since its parent listed it; only its own subtree is then left
    // out.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) collectTitled(display, children[i], text, depth + 1, found);
    if (children) XFree(children);
}

// A keycode names a key and not a shift level: "a" and "A" give the same one, so the caller must
// hold Shift for the upper case.
KeyCode keycodeFor(Display* display, const std::string& keysym) {
    return XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
}

}  // namespace

VirtualScreen::VirtualScreen() : VirtualScreen(Options{}) {}

VirtualScreen::VirtualScreen(Options options) : options_(options) {
    if (!isInstalled()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    // One screen spans all the monitors in a row: two of 640 by 480 give "1280x480x24", the last
    // number being the colour depth.
    const std::string size =
        std::to_string(options.monitors * options.monitorWidth) + "x" + std::to_string(options.height) + "x24";
    // -noreset: the server would otherwise reset whenever its last client leaves.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp",
                                 "-noreset", "+extension", "RANDR", "+extension", "XTEST"},
        inheritedEnvironment());
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The number may come in pieces, and only the newline shows that it is whole: a "1" read alone
    // could be the start of "12".
    while (server_->started() && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd pending{fds[0], POLLIN, 0};
        if (::poll(&pending, 1, 200) <= 0) continue;
        char buffer[16];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        number.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return;
    // The handler holds for the whole process, so it also covers other X connections the test
    // opens.
    XSetErrorHandler(ignoreErrors);

    // Only the first monitor gets the server's output, and with it becomes the primary one. The
    // others are purely logical areas: with a width of 640 the second starts at x = 640.
    XRRScreenResources* resources = XRRGetScreenResources(display_, DefaultRootWindow(display_));
    if (resources && resources->noutput > 0) output_ = resources->outputs[0];
    if (resources) XRRFreeScreenResources(resources);
    for (int i = 0; i < options.monitors; ++i)
        addMonitor("VORLITH-" + std::to_string(i + 1), i * options.monitorWidth, i == 0 ? output_ : 0);
}

VirtualScreen::~VirtualScreen() {
    // Runs before the members are destroyed, so the connection closes while the server still
    // lives; Xlib ends the process when it loses a server it is talking to.
    if (display_) XCloseDisplay(display_);
}

// Asks a shell on each call whether Xvfb is on the PATH; the exit status is 0 only when it is
// found.
bool VirtualScreen::isInstalled() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

int VirtualScreen::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int VirtualScreen::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

void VirtualScreen::addMonitor(const std::string& name, int x, unsigned long output) {
    const Atom atom = XInternAtom(display_, name.c_str(), False);
    // The second argument is the number of output slots to allocate, so outputs[0] may be written
    // only when an output was given.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, output ? 1 : 0);
    monitor->name = atom;
    monitor->primary = output != 0;
    monitor->x = x;
    monitor->width = options_.monitorWidth;
    monitor->height = options_.height;
    monitor->mwidth = 160;
    monitor->mheight = 120;
    if (output) monitor->outputs[0] = output;
    XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
    XRRFreeMonitors(monitor);
    XSync(display_, False);
    // The id is built from the output's number, or from the name's atom where there is no output,
    // which keeps monitors without one apart.
    monitors_.push_back(
        {name, "display-" + std::to_string(output ? output : atom), x, options_.monitorWidth, options_.height});
}

// The entry stays in monitors_, so the indexes of the other monitors do not shift and the old
// place can still be looked at. An index out of range throws.
void VirtualScreen::unplug(std::size_t index) {
    const Monitor& gone = monitors_.at(index);
    XRRDeleteMonitor(display_, DefaultRootWindow(display_), XInternAtom(display_, gone.name.c_str(), False));
    XSync(display_, False);
}

Rgb VirtualScreen::pixel(int x, int y) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    // A failed read gives 0, which a caller cannot tell from black.
    if (!image) return 0;
    const Rgb value = static_cast<Rgb>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return value;
}

Rgb VirtualScreen::centre(std::size_t monitor) const {
    const Monitor& shown = monitors_.at(monitor);
    return pixel(shown.centreX(), shown.centreY());
}

Rgb VirtualScreen::corner(std::size_t monitor) const {
    const Monitor& shown = monitors_.at(monitor);
    return pixel(shown.cornerX(), shown.cornerY());
}

std::vector<Rgb> VirtualScreen::region(int x, int y, int width, int height) const {
    std::vector<Rgb> colours;
    // Only what lies on the screen can be read.
    const int right = std::min(x + width, this->width()), bottom = std::min(y + height, this->height());
    x = std::max(x, 0);
    y = std::max(y, 0);
    width = right - x;
    height = bottom - y;
    if (width <= 0 || height <= 0) return colours;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return colours;
    colours.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            colours.push_back(static_cast<Rgb>(XGetPixel(image, column, row) & 0xFFFFFF));
    XDestroyImage(image);
    return colours;
}

fs::path VirtualScreen::screenshot(const std::string& label) const {
    const int w = width(), h = height();
    const std::vector<Rgb> colours = region(0, 0, w, h);
    if (colours.empty()) return {};
    std::vector<std::uint8_t> rgba(colours.size() * 4);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        rgba[i * 4] = static_cast<std::uint8_t>(colours[i] >> 16);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(colours[i]);
        rgba[i * 4 + 3] = 255;
    }
    // A folder named in the environment wins over the one compiled in; an empty value counts as
    // unset.
    const char* configured = std::getenv("VORLITH_SCREENSHOT_DIR");
    const fs::path folder = configured && *configured ? fs::path(configured) : fs::path(VORLITH_SCREENSHOT_DIR);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "Screen";
    // Parameterised tests have slashes in their names, which would be taken for folders:
    // "All/Scene.Loads/0" becomes "All_Scene.Loads_0".
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path file = folder / (name + "." + label + ".png");
    const auto png = platform::testing::encodePng(rgba, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ::testing::Test::RecordProperty(label, file.string());
    return file;
}

std::vector<XWindow> VirtualScreen::windowsTitled(const std::string& text) const {
    std::vector<XWindow> found;
    collectTitled(display_, DefaultRootWindow(display_), text, 0, found);
    return found;
}

// Looks only at direct children of the root, which is where menus, tooltips and similar popups
// sit, since window managers put no frame around them.
std::vector<XWindow> VirtualScreen::shownOfTypes(const std::vector<std::string>& typeNames) const {
    std::vector<XWindow> shown;
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    std::vector<Atom> types;
    for (const std::string& name : typeNames) types.push_back(XInternAtom(display_, name.c_str(), False));
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
        if (!isViewable(children[i])) continue;
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, children[i], type, 0, 8, False, XA_ATOM, &actualType, &format, &items, &after,
                               &data) == Success &&
            data) {
            // Xlib hands over items of format 32 as an array of long, whatever the size of a long,
            // so they can be read as Atom.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long item = 0; item < items; ++item)
                if (std::find(types.begin(), types.end(), atoms[item]) != types.end()) {
                    // A window may list several types in order of preference; stopping at the
                    // first match keeps it from being added twice.
                    shown.push_back(children[i]);
                    break;
                }
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return shown;
}

std::vector<XWindow> VirtualScreen::shownMenus() const {
    return shownOfTypes({"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"});
}

std::vector<XWindow> VirtualScreen::shownTooltips() const { return shownOfTypes({"_NET_WM_WINDOW_TYPE_TOOLTIP"}); }

std::vector<XWindow> VirtualScreen::shownCompletions() const { return shownOfTypes({"_NET_WM_WINDOW_TYPE_COMBO"}); }

bool VirtualScreen::isViewable(XWindow window) const {
    XWindowAttributes attributes;
    // IsViewable means that the window and all its ancestors are mapped, so a window inside a
    // hidden frame does not count. A window that has gone fails the first call and gives false.
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool VirtualScreen::hasFocus(XWindow window) const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    // Up from the focused window towards the root, through the frame a window manager adds.
    while (focus != 0 && focus != PointerRoot && focus != root) {
        if (focus == window) return true;
        Window rootOfIt = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, focus, &rootOfIt, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

std::optional<XWindow> VirtualScreen::waitForWindow(const std::string& title, std::chrono::milliseconds limit) const {
    std::optional<XWindow> shown;
    eventually(
        [&] {
            // Titles are searched again on each try, since the window may not exist yet or may be
            // mapped later. The first visible match is kept; if none shows up in time the result
            // stays empty.
            for (XWindow window : windowsTitled(title))
                if (isViewable(window)) {
                    shown = window;
                    return true;
                }
            return false;
        },
        limit);
    return shown;
}

VirtualScreen::Box VirtualScreen::frame(XWindow window) const {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the origin is translated to the root. The size is that of the window itself,
    // without the frame.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void VirtualScreen::moveTo(int x, int y) const {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

void VirtualScreen::click(int x, int y, unsigned button) const {
    moveTo(x, y);
    // The last argument of the XTest calls is a delay in milliseconds, and CurrentTime is 0, so
    // press and release follow each other at once.
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

// The button stays down until release() is called with the same number, so moveTo() calls in
// between make a drag.
void VirtualScreen::press(int x, int y, unsigned button) const {
    moveTo(x, y);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void VirtualScreen::release(unsigned button) const {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void VirtualScreen::activate(XWindow window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager or task bar: the person's own choice
    event.xclient.data.l[1] = CurrentTime;
    // The message goes to the root with these two masks because that is how EWMH has a window
    // manager receive requests. Without a window manager nothing acts on it.
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

void VirtualScreen::key(const std::string& keysym, const std::vector<std::string>& modifiers) const {
    // Modifiers go down in the given order and come up in reverse around the key: Tab with
    // Control_L and Shift_L sends Control down, Shift down, Tab down and up, Shift up, Control up.
    // Leaving one down would change every later key.
    for (const auto& modifier : modifiers)
        XTestFakeKeyEvent(display_, keycodeFor(display_, modifier), True, CurrentTime);
    const KeyCode code = keycodeFor(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
        XTestFakeKeyEvent(display_, keycodeFor(display_, *modifier), False, CurrentTime);
    XSync(display_, False);
}

void VirtualScreen::type(const std::string& text) const {
    // key() takes keysym names and not characters, so punctuation is spelled out, while letters
    // and digits are their own names. "A_b" becomes Shift with A, Shift with underscore, then b.
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '/') {
            key("slash");
        } else if (byte == '.') {
            key("period");
        } else if (byte == '-') {
            key("minus");
        } else if (byte == '_') {
            key("underscore", {"Shift_L"});
        } else if (byte == ' ') {
            key("space");
        } else if (std::isupper(byte)) {
            key(std::string(1, c), {"Shift_L"});
        } else {
            // Fits only characters that are their own keysym name and need no Shift, such as
            // lower-case letters and digits; another sign needs a branch of its own above.
            key(std::string(1, c));
        }
    }
}

}  // namespace vorlith::integration
