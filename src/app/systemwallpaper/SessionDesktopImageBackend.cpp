/*
 * Picks the object that reads and sets the desktop picture of the running session. A simulated
 * system root wins over everything else; otherwise the environment is mapped to a service and the
 * backend of that service is opened. A failed opening is logged and leads to a backend that
 * refuses pictures, so the caller gets an object in either case. The backends learn about screens
 * through callbacks that look a display number up when called, not from a list taken here.
 */
#include "app/systemwallpaper/SessionDesktopImageBackend.h"

#include "app/desktop/ScreenIdentity.h"
#include "app/systemwallpaper/SimulatedSystem.h"
#include "app/systemwallpaper/SystemWallpaperLog.h"
#include "platform/desktop/FileDesktopImageBackend.h"
#include "platform/desktop/GSettingsDesktopImageBackend.h"
#include "platform/desktop/RootWindowDesktopImageBackend.h"
#include "platform/desktop/XfconfDesktopImageBackend.h"
#include "platform/x11/EwmhWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace vorlith {

namespace {

// Takes the place of a null pointer, so callers need no check of their own. Reading gives empty
// answers without an error; only setting a picture throws.
class UnavailableDesktopImageBackend final : public platform::DesktopImageBackend {
public:
    std::optional<std::filesystem::path> desktopImageURL(const platform::DesktopDisplay&) override {
        return std::nullopt;
    }
    platform::DesktopImageOptions desktopImageOptions(const platform::DesktopDisplay&) override { return {}; }
    void setDesktopImageURL(const std::filesystem::path&, const platform::DesktopDisplay&,
                            const platform::DesktopImageOptions&) override {
        throw platform::DesktopImageError("this session offers no desktop picture to set");
    }
};

// The lookup gets the number alone, with the other fields of `DisplayInfo` at their defaults. The
// callbacks below take an empty result to mean that the display has no screen.
std::optional<platform::MonitorInfo> monitor(std::uint32_t displayID) {
    DisplayInfo display;
    display.displayID = displayID;
    return ScreenIdentity::screen(display);
}

// The window manager's current workspace, read on a connection kept for it.
std::function<int()> currentWorkspace() {
    // std::function needs a copyable callable, so the connection is shared and closes with the
    // last copy of the callback. A shared_ptr made from a null pointer and a deleter still calls
    // that deleter, hence the test inside it.
    std::shared_ptr<Display> display(XOpenDisplay(nullptr), [](Display* open) {
        if (open) XCloseDisplay(open);
    });
    return [display] {
        // Without a connection, and below when the property can't be read or is empty, workspace 0
        // is assumed.
        if (!display) return 0;
        auto current = platform::ewmh::longList(display.get(), DefaultRootWindow(display.get()), "_NET_CURRENT_DESKTOP",
                                                XA_CARDINAL, 1);
        return current.empty() ? 0 : static_cast<int>(current[0]);
    };
}

// The desktops whose picture setting is kept in GSettings.
std::optional<platform::GSettingsDesktopImageBackend::Desktop> gsettingsDesktop(DesktopPictureService service) {
    // Names each service and has no default, so a compiler that checks switches can point out a
    // newly added one. The return after it serves values outside the enumeration.
    switch (service) {
        case DesktopPictureService::gnomeSettings: return platform::GSettingsDesktopImageBackend::gnome;
        case DesktopPictureService::cinnamonSettings: return platform::GSettingsDesktopImageBackend::cinnamon;
        case DesktopPictureService::mateSettings: return platform::GSettingsDesktopImageBackend::mate;
        case DesktopPictureService::xfconf:
        case DesktopPictureService::rootWindow:
        case DesktopPictureService::none: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<platform::DesktopImageBackend> makeSimulatedDesktopImageBackend(const std::filesystem::path& root) {
    // Both callbacks look at the present state: the Space's file is opened again on each call, so
    // a changed Space is seen without making a new backend.
    return std::make_shared<platform::FileDesktopImageBackend>(platform::FileDesktopImageBackend::Setup{
        .file = platform::FileDesktopImageBackend::standardFile(root),
        .hasScreen = [](std::uint32_t number) { return monitor(number).has_value(); },
        .currentSpace =
            [spaceFile = platform::FileDesktopImageBackend::currentSpaceFile(root)] {
                // The first line, as the simulated agent reads it; none gives the unnamed Space.
                std::ifstream stream(spaceFile);
                std::string space;
                std::getline(stream, space);
                return space;
            },
    });
}

// Names are compared whole and with their case. For "ubuntu:GNOME" the first round finds no match
// for "ubuntu" and cuts 7 characters, and the second matches "GNOME". A known name decides even
// without an X11 display.
DesktopPictureService desktopPictureService(std::string_view currentDesktop, bool hasX11Display) {
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    while (!currentDesktop.empty()) {
        const auto end = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, end);
        for (std::string_view relative : {"GNOME", "GNOME-Flashback", "GNOME-Classic", "Unity", "Budgie", "Pantheon"}) {
            if (name == relative) return DesktopPictureService::gnomeSettings;
        }
        if (name == "X-Cinnamon" || name == "Cinnamon") return DesktopPictureService::cinnamonSettings;
        if (name == "MATE") return DesktopPictureService::mateSettings;
        if (name == "XFCE") return DesktopPictureService::xfconf;
        // The last name has no colon after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be cut and the loop would never end.
        if (end == std::string_view::npos) break;
        currentDesktop.remove_prefix(end + 1);
    }
    // Reached for an empty list or one without a known name: "i3" with a display gives the root
    // window, "sway" without one gives none.
    return hasX11Display ? DesktopPictureService::rootWindow : DesktopPictureService::none;
}

std::shared_ptr<platform::DesktopImageBackend> makeSessionDesktopImageBackend(const AppPaths& paths) {
    // The simulated system keeps its own desktop beside its store, whatever the session is.
    if (const auto root = simulatedSystemRoot()) return makeSimulatedDesktopImageBackend(*root);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* display = std::getenv("DISPLAY");
    // A string_view must not be made from a null pointer, so an unset desktop becomes "". A
    // DISPLAY that is set but empty counts as no display.
    const auto service = desktopPictureService(desktop ? desktop : "", display && *display);
    // The service is settled by the environment before anything is opened. When its backend can't
    // be opened, no other service is tried, not even the root window: control falls to the
    // refusing backend at the end.
    if (const auto settingsDesktop = gsettingsDesktop(service)) {
        if (auto backend = platform::GSettingsDesktopImageBackend::open(
                {.desktop = *settingsDesktop,
                 .hasScreen = [](std::uint32_t number) { return monitor(number).has_value(); }}))
            return backend;
        // A session without them (a minimal install, a container) is expected, not a fault.
        systemWallpaperLog().info(
            "The desktop's background settings ({}) are not installed; the system wallpaper is "
            "left as it is",
            settingsDesktop->schemaID);
    } else if (service == DesktopPictureService::xfconf) {
        if (auto backend = platform::XfconfDesktopImageBackend::open(
                {.hasScreen = [](std::uint32_t number) { return monitor(number).has_value(); },
                 .currentWorkspace = currentWorkspace()}))
            return backend;
        systemWallpaperLog().error("Can't reach the session bus to set the Xfce desktop picture");
    } else if (service == DesktopPictureService::rootWindow) {
        // The root window spans the monitors together, so this backend asks for a monitor's
        // rectangle and not just whether it exists.
        auto backend = platform::RootWindowDesktopImageBackend::open(
            {.originalsFolder = paths.systemWallpaperDirectory() / "RootWindow",
             .monitorArea = [](std::uint32_t number) -> std::optional<platform::PixelRect> {
                 auto found = monitor(number);
                 if (!found) return std::nullopt;
                 return found->bounds;
             }});
        if (backend) return backend;
        systemWallpaperLog().error("Can't open the X display to set the desktop picture");
    }
    return std::make_shared<UnavailableDesktopImageBackend>();
}

}  // namespace vorlith
