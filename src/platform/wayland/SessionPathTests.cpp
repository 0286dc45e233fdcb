/*
 * Feeds hand-written session facts to `chooseWindowingPath` and checks both the path it picks and
 * the reason it gives. The compositors are plain sets of interface names, so a row can describe
 * one without a connection being made here. One table holds the rows and one loop runs them; a
 * failed expectation is recorded and the loop goes on to the next row.
 */
#include "platform/wayland/SessionPath.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

CompositorOffer offering(std::set<std::string> interfaces) { return CompositorOffer{std::move(interfaces)}; }

struct PathCase {
    const char* name;
    // In order: WAYLAND_DISPLAY, the X display, XDG_SESSION_TYPE, GDK_BACKEND and what the
    // compositor offers. An empty string stands for an unset variable, and `std::nullopt` for no
    // compositor having answered.
    SessionFacts facts;
    WindowingPath expected;
    // Looked for anywhere in the reason, so the words around it may change without breaking the
    // row.
    const char* reasonHolds;
};

TEST(SessionPath, ChoosesTheWayEachSessionShowsTheDesktop) {
    const CompositorOffer sway = offering({"wl_compositor", "zwlr_layer_shell_v1", "zwlr_foreign_toplevel_manager_v1"});
    // Answers, but without zwlr_layer_shell_v1: with ":0" its row expects Xwayland, with no X
    // display it expects no path at all.
    const CompositorOffer gnome = offering({"wl_compositor", "xdg_wm_base", "zxdg_output_manager_v1"});
    // KWin, as it shows itself to a program its menu entry lets read the window list.
    const CompositorOffer kwin = offering({"wl_compositor", "zwlr_layer_shell_v1", "ext_idle_notifier_v1",
                                           "org_kde_plasma_shell", "org_kde_plasma_window_management"});
    // Neighbouring rows mostly differ in one fact, which shows what decides. With the same sway
    // offer, GDK_BACKEND "x11,wayland" leads to Xwayland and "wayland,x11" to layer-shell: the
    // backend named first counts.
    const std::vector<PathCase> cases = {
        {"layer-shell offered",
         {"wayland-1", ":0", "wayland", "", sway},
         WindowingPath::waylandLayerShell,
         "offers layer-shell"},
        {"layer-shell offered, no Xwayland",
         {"wayland-1", "", "wayland", "", sway},
         WindowingPath::waylandLayerShell,
         "offers layer-shell"},
        {"KWin: layer-shell and its own window list",
         {"wayland-0", ":1", "wayland", "", kwin},
         WindowingPath::waylandLayerShell,
         "offers layer-shell"},
        {"no layer-shell (GNOME)",
         {"wayland-0", ":0", "wayland", "", gnome},
         WindowingPath::x11ThroughXwayland,
         "no layer-shell"},
        {"no layer-shell and no Xwayland",
         {"wayland-0", "", "wayland", "", gnome},
         WindowingPath::none,
         "no X display"},
        {"X11 session", {"", ":0", "x11", "", std::nullopt}, WindowingPath::x11, "X11 session"},
        {"X11 session with a stray WAYLAND_DISPLAY",
         {"wayland-1", ":0", "x11", "", sway},
         WindowingPath::x11,
         "XDG_SESSION_TYPE=x11"},
        {"GDK_BACKEND asks for X11",
         {"wayland-1", ":0", "wayland", "x11,wayland", sway},
         WindowingPath::x11ThroughXwayland,
         "GDK_BACKEND"},
        {"GDK_BACKEND prefers Wayland",
         {"wayland-1", ":0", "wayland", "wayland,x11", sway},
         WindowingPath::waylandLayerShell,
         "layer-shell"},
        {"no compositor answers",
         {"wayland-9", ":0", "wayland", "", std::nullopt},
         WindowingPath::x11ThroughXwayland,
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-9"},
        {"no display at all", {"", "", "", "", std::nullopt}, WindowingPath::none, "neither"},
    };
    for (const auto& testCase : cases) {
        // All rows fail at the same two lines below, so the row's name has to come with the
        // message.
        SCOPED_TRACE(testCase.name);
        const WindowingChoice choice = chooseWindowingPath(testCase.facts);
        EXPECT_EQ(choice.path, testCase.expected) << toString(choice.path);
        EXPECT_NE(choice.reason.find(testCase.reasonHolds), std::string::npos) << choice.reason;
    }
}

}  // namespace
}  // namespace vorlith::platform
