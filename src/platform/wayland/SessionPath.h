#pragma once

#include "platform/wayland/CompositorOffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlith::platform {

// How the application's windows reach the screen in the session it was started in.
enum class WindowingPath {
    // GDK on Wayland; each desktop window a background-layer surface on its output.
    waylandLayerShell,
    // A Wayland session whose compositor offers no layer-shell (GNOME's): GDK on X11 through
    // Xwayland, whose desktop-type windows such compositors keep below every window.
    x11ThroughXwayland,
    x11,
    // Neither a compositor nor an X server to show windows on.
    none,
};

std::string_view toString(WindowingPath path);

// What the session says about itself, read once at start.
struct SessionFacts {
    std::string waylandDisplay;  // WAYLAND_DISPLAY, empty when unset
    std::string x11Display;      // DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string gdkBackend;      // GDK_BACKEND as the person set it
    // What the compositor at `waylandDisplay` announced; none when none answered.
    std::optional<CompositorOffer> compositor;

    // From the process's environment, probing the compositor it names.
    static SessionFacts fromEnvironment();
};

struct WindowingChoice {
    WindowingPath path = WindowingPath::none;
    // Why, in a sentence for the log.
    std::string reason;
};

WindowingChoice chooseWindowingPath(const SessionFacts& facts);

// What the compositor named `waylandDisplay` (in XDG_RUNTIME_DIR) announced, probed once for
// the process: each connection a program opens costs KWin a check of the program, seconds on
// a busy machine, so the start asks once. Main thread only.
std::optional<CompositorOffer> sessionCompositorOffer(const std::string& waylandDisplay);

// The path the process chose at start, for the parts that differ on a Wayland session; none
// before it chose (tests that start GTK themselves).
void recordWindowingPath(WindowingPath path);
std::optional<WindowingPath> recordedWindowingPath();

}  // namespace vorlith::platform
