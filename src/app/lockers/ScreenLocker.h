#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// The screen locker of the person's session that lock-screen mode works through.
enum class ScreenLocker { xscreensaver, xsecurelock, gnome, kde };

std::string_view screenLockerName(ScreenLocker locker);
// A program of that name in a folder of PATH; none when there is none.
std::optional<std::string> programOnPath(std::string_view name);

// What the choice looks at: the session's environment and the programs installed.
struct ScreenLockerSession {
    std::function<std::optional<std::string>(const char* name)> variable;
    std::function<bool(const char* program)> installed;
    // Whether GNOME's lock-screen settings are installed.
    std::function<bool()> hasGnomeLockSettings;

    // This process's environment and PATH.
    static ScreenLockerSession current();
};

// The locker this session has, none where it has none of those lock-screen mode supports.
// A GNOME or KDE Plasma session (X11 or Wayland) locks with its own, which shows a picture.
// XScreenSaver and xsecurelock serve other X11 sessions only: under Wayland they see no input
// and cover nothing. A session with XScreenSaver installed is taken to run it, as its package
// starts it at login.
std::optional<ScreenLocker> sessionScreenLocker(const ScreenLockerSession& session = ScreenLockerSession::current());

}  // namespace vorlith
