/*
 * Settles whether windows go through Wayland layer-shell, Xwayland, plain X11 or nowhere. The
 * environment and the compositor's probed offer are gathered into a SessionFacts, from which alone
 * chooseWindowingPath derives a path and its reason. Choosing does not record:
 * recordedWindowingPath stays empty until recordWindowingPath is called. The last probe and the
 * recorded path live in function-local statics without a lock.
 */
#include "platform/wayland/SessionPath.h"

#include <cstdlib>

namespace vorlith::platform {
namespace {

// An unset variable and one set to nothing both come back empty, so callers test only for
// emptiness.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// GDK_BACKEND is a comma-separated list in order of preference; "*" allows any.
bool asksForX11First(std::string_view backends) { return backends.substr(0, backends.find(',')) == "x11"; }

}  // namespace

std::string_view toString(WindowingPath path) {
    switch (path) {
        case WindowingPath::waylandLayerShell: return "Wayland with layer-shell";
        case WindowingPath::x11ThroughXwayland: return "X11 through Xwayland";
        case WindowingPath::x11: return "X11";
        case WindowingPath::none: return "no windows";
    }
    return "no windows";
}

SessionFacts SessionFacts::fromEnvironment() {
    SessionFacts facts;
    facts.waylandDisplay = environmentValue("WAYLAND_DISPLAY");
    facts.x11Display = environmentValue("DISPLAY");
    facts.sessionType = environmentValue("XDG_SESSION_TYPE");
    facts.gdkBackend = environmentValue("GDK_BACKEND");
    // With no display named there is nothing to probe, and chooseWindowingPath returns before it
    // looks at the offer.
    if (!facts.waylandDisplay.empty()) facts.compositor = sessionCompositorOffer(facts.waylandDisplay);
    return facts;
}

std::optional<CompositorOffer> sessionCompositorOffer(const std::string& waylandDisplay) {
    struct Probed {
        std::string where;
        std::optional<CompositorOffer> offer;
    };
    static std::optional<Probed> last;
    const std::string where = environmentValue("XDG_RUNTIME_DIR") + "\n" + waylandDisplay;
    // A probe that got no offer is kept too, so the same place is not tried again. Only the latest
    // place is remembered: asking for A, B, then A probes three times.
    if (!last || last->where != where) last = Probed{where, probeCompositor(waylandDisplay.c_str())};
    return last->offer;
}

namespace {
std::optional<WindowingPath>& recordedPath() {
    static std::optional<WindowingPath> path;
    return path;
}
}  // namespace

void recordWindowingPath(WindowingPath path) { recordedPath() = path; }

std::optional<WindowingPath> recordedWindowingPath() { return recordedPath(); }

WindowingChoice chooseWindowingPath(const SessionFacts& facts) {
    const bool hasX11 = !facts.x11Display.empty();
    // Keeps the reason when X11 is out of reach: GDK_BACKEND "x11,wayland" with DISPLAY empty
    // gives none, "GDK_BACKEND asks for X11, and no X display is named (DISPLAY)".
    auto onX11 = [&](WindowingPath path, std::string reason) -> WindowingChoice {
        if (hasX11) return {path, std::move(reason)};
        return {WindowingPath::none, std::move(reason) + ", and no X display is named (DISPLAY)"};
    };
    if (facts.waylandDisplay.empty()) {
        if (!hasX11) return {WindowingPath::none, "neither WAYLAND_DISPLAY nor DISPLAY names a display"};
        return {WindowingPath::x11, "an X11 session (no WAYLAND_DISPLAY)"};
    }
    // Without an X display the session type is passed over, so a compositor can still be chosen
    // below.
    if (facts.sessionType == "x11" && hasX11)
        return {WindowingPath::x11, "an X11 session (XDG_SESSION_TYPE=x11), though WAYLAND_DISPLAY names a compositor"};
    if (asksForX11First(facts.gdkBackend)) return onX11(WindowingPath::x11ThroughXwayland, "GDK_BACKEND asks for X11");
    if (!facts.compositor)
        return onX11(WindowingPath::x11ThroughXwayland,
                     "no Wayland compositor answers at WAYLAND_DISPLAY=" + facts.waylandDisplay);
    if (facts.compositor->hasLayerShell())
        return {WindowingPath::waylandLayerShell,
                "the Wayland compositor offers layer-shell: desktop windows are background-layer surfaces"};
    return onX11(WindowingPath::x11ThroughXwayland,
                 "the Wayland compositor offers no layer-shell (as GNOME's): desktop windows go through Xwayland");
}

}  // namespace vorlith::platform
