#pragma once

#include "harness/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's display connection; Xlib's own header is left to the files that use it, since its
// macros (None, Bool, Status) clash with other headers.
struct _XDisplay;

namespace vorlith::integration {

// An X window's id.
using XWindow = unsigned long;

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

// Whether two colours differ by at most `tolerance` in each channel: what survives a JPEG
// or a scaled copy of a flat colour.
inline bool nearly(Rgb a, Rgb b, int tolerance = 6) {
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference > tolerance || difference < -tolerance) return false;
    }
    return true;
}

// An X server of the test's own (Xvfb) with monitors side by side, each as wide as
// `monitorWidth`, named through RandR 1.5 the way a client may set them: the first takes the
// screen's output, the others have none. Read from outside only: pixels, windows and a
// screenshot, and driven through XTest as a person's mouse and keyboard would.
class VirtualScreen {
public:
    struct Options {
        int monitors = 2;
        int monitorWidth = 480;
        int height = 360;
    };
    struct Monitor {
        std::string name;
        // The application's settings key of the monitor: "display-" and, for a display
        // without an EDID (Xvfb's), its output or else its RandR name.
        std::string key;
        int x = 0;
        int width = 0;
        int height = 0;
        int centreX() const { return x + width / 2; }
        int centreY() const { return height / 2; }
        // A point near the bottom right corner, where no window of the application opens.
        int cornerX() const { return x + width - 12; }
        int cornerY() const { return height - 12; }
    };

    VirtualScreen();
    explicit VirtualScreen(Options options);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // Whether Xvfb is installed here at all.
    static bool isInstalled();
    bool isRunning() const { return display_ != nullptr; }

    const std::string& name() const { return name_; }
    _XDisplay* display() const { return display_; }
    int width() const;
    int height() const;
    const std::vector<Monitor>& monitors() const { return monitors_; }
    const Monitor& monitor(std::size_t index) const { return monitors_.at(index); }
    // Takes a monitor away, as unplugging its cable would.
    void unplug(std::size_t index);

    // The colour shown at a point of the screen, and at a monitor's centre.
    Rgb pixel(int x, int y) const;
    Rgb centre(std::size_t monitor) const;
    Rgb corner(std::size_t monitor) const;
    // The colours of a region, row by row; of its part on the screen.
    std::vector<Rgb> region(int x, int y, int width, int height) const;

    // Writes the whole screen as a PNG named after the running test and `label`, into the
    // screenshot folder (VORLITH_SCREENSHOT_DIR, else the build's), for a person to look at.
    std::filesystem::path screenshot(const std::string& label) const;

    // Top-level windows (and the windows a window manager framed) whose title holds `text`.
    std::vector<XWindow> windowsTitled(const std::string& text) const;
    // The first such window that is mapped, once there is one within `limit`.
    std::optional<XWindow> waitForWindow(const std::string& title,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Where a window is on the screen.
    Box frame(XWindow window) const;
    // The menus popped up now (a program's pop-up and drop-down menus), topmost last.
    std::vector<XWindow> shownMenus() const;
    // The tooltips shown now.
    std::vector<XWindow> shownTooltips() const;
    // The lists of completions shown now under a text field (GTK's for a typed path).
    std::vector<XWindow> shownCompletions() const;
    bool isViewable(XWindow window) const;
    // Whether the keyboard's focus is in the window (on it or on a window inside it, as GTK
    // moves it to a child of its own): where keys typed now go.
    bool hasFocus(XWindow window) const;

    // XTest input, as a person's: a click at a point of the screen, keys, and text typed.
    void click(int x, int y, unsigned button = 1) const;
    // A click in two halves, for what happens while the button is held.
    void press(int x, int y, unsigned button = 1) const;
    void release(unsigned button = 1) const;
    void moveTo(int x, int y) const;
    void key(const std::string& keysym, const std::vector<std::string>& modifiers = {}) const;
    void type(const std::string& text) const;
    // What a task bar asks of the window manager when the person picks a window in it.
    void activate(XWindow window) const;

private:
    // The shown top-level windows of one of the _NET_WM_WINDOW_TYPE atoms named.
    std::vector<XWindow> shownOfTypes(const std::vector<std::string>& typeNames) const;
    void addMonitor(const std::string& name, int x, unsigned long output);

    Options options_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    _XDisplay* display_ = nullptr;
    unsigned long output_ = 0;
    std::vector<Monitor> monitors_;
};

}  // namespace vorlith::integration
