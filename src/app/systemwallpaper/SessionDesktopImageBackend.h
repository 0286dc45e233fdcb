#pragma once

#include "core/models/AppPaths.h"
#include "platform/desktop/DesktopImageBackend.h"

#include <memory>
#include <string_view>

namespace vorlith {

// Which desktop keeps the session's wallpaper, from XDG_CURRENT_DESKTOP and DISPLAY.
enum class DesktopPictureService { gnomeSettings, cinnamonSettings, mateSettings, xfconf, rootWindow, none };

DesktopPictureService desktopPictureService(std::string_view currentDesktop, bool hasX11Display);

// The simulated system's desktop: pictures in a file under its root, on the Space its
// agent/CurrentSpace names, for the displays that have a screen.
std::shared_ptr<platform::DesktopImageBackend> makeSimulatedDesktopImageBackend(const std::filesystem::path& root);

// The backend for the running session (the simulated system's when its root is set): GNOME and its relatives, Cinnamon
// and MATE through their own settings, Xfce through xfconf, any other X11 session through the root window's picture;
// one that reads nothing and refuses every picture when the session offers none of these, so the sync leaves it alone.
std::shared_ptr<platform::DesktopImageBackend> makeSessionDesktopImageBackend(const AppPaths& paths);

}  // namespace vorlith
