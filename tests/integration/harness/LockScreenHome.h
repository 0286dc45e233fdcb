#pragma once

#include "harness/UserLibrary.h"
#include "harness/VirtualScreen.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::integration {

// What the lock-screen tests share: the person's two wallpapers, a red still on the first
// monitor and a blue one on the second, and what the application keeps and publishes for the
// lock screen, read back from its data folder.
class LockScreenHome {
public:
    static constexpr Rgb firstColour = 0xFF0000;
    static constexpr Rgb secondColour = 0x0000FF;

    // Adds the two stills to the person's library, each chosen for its monitor, with
    // lock-screen mode on or off as they left it.
    LockScreenHome(UserLibrary& library, const VirtualScreen& screen, bool lockScreenLive);

    // Whether the desktop shows the two wallpapers (the application has started).
    bool desktopShowsWallpapers() const;
    // The colour of the wallpaper chosen for a display, by its key.
    Rgb wallpaperColour(const std::string& displayKey) const;
    // Whether the application has saved lock-screen mode as `on`.
    bool modeSaved(bool on) const;
    // Whether every display of the published manifest has its still written.
    bool stillsPublished() const;
    // The primary display's published still, once the manifest names one that exists.
    std::optional<std::filesystem::path> primaryStill() const;
    // The primary display's key in the published manifest; empty before there is one.
    std::string primaryDisplay() const;

private:
    UserLibrary& library_;
    const VirtualScreen& screen_;
};

// A file's bytes as text: a locker's settings as they stand.
std::string fileText(const std::filesystem::path& file);

}  // namespace vorlith::integration
