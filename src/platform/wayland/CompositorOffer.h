#pragma once

#include <optional>
#include <set>
#include <string>

namespace vorlith::platform {

// The protocols a Wayland compositor announces, by interface name.
struct CompositorOffer {
    std::set<std::string> interfaces;

    bool offers(const std::string& interface) const { return interfaces.contains(interface); }
    // Surfaces on the desktop's layers (wlroots compositors, KWin): what the wallpaper needs.
    bool hasLayerShell() const { return offers("zwlr_layer_shell_v1"); }
    // The other clients' toplevel windows with their states (wlroots compositors).
    bool hasForeignToplevels() const { return offers("zwlr_foreign_toplevel_manager_v1"); }
    // KWin's list of windows.
    bool hasPlasmaWindows() const { return offers("org_kde_plasma_window_management"); }
    bool hasIdleNotify() const { return offers("ext_idle_notifier_v1"); }
    // KWin, which announces its window list only to programs it trusts.
    bool isKWin() const { return offers("org_kde_plasma_shell"); }
};

// What the session's window list sees: every application's windows; or, on a Wayland session
// whose compositor offers no list of its own (GNOME), only X11 (Xwayland) windows; or only
// those because the compositor withholds its list from this program (KWin, which shows it
// only to programs whose menu entry asks for it).
enum class WindowListReach { everyWindow, x11Only, x11OnlyWithheld };

// Connects to the compositor `displayName` names (WAYLAND_DISPLAY's value or a socket path;
// the default when null), reads what it announces, and disconnects. None when no compositor
// answers there.
std::optional<CompositorOffer> probeCompositor(const char* displayName);

}  // namespace vorlith::platform
