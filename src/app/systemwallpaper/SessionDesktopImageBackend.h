#pragma once

#include "core/models/AppPaths.h"
#include "platform/desktop/DesktopImageBackend.h"

#include <memory>
#include <string_view>

namespace vorlith {

// Which desktop keeps the session's wallpaper, from XDG_CURRENT_DESKTOP and DISPLAY.
enum class DesktopPictureService { gnomeSettings, xfconf, rootWindow, none };

DesktopPictureService desktopPictureService(std::string_view currentDesktop, bool hasX11Display);

// The backend for the running session: GNOME and its relatives through their settings,
// Xfce through xfconf, any other X11 session through the root window's picture; one that reads nothing and
// refuses every picture when the session offers neither, so the sync leaves it alone.
std::shared_ptr<platform::DesktopImageBackend> makeSessionDesktopImageBackend(const AppPaths& paths);

}  // namespace vorlith
