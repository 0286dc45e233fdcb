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
    // Whether XScreenSaver's daemon runs for this session's display.
    std::function<bool()> xscreensaverRuns;

    // This process's environment and PATH.
    static ScreenLockerSession current();
};

// The locker this session has, none where it has none of those lock-screen mode supports.
// A GNOME or KDE Plasma session (X11 or Wayland) locks with its own, which shows a picture.
// XScreenSaver and xsecurelock serve other X11 sessions only: under Wayland they see no input
// and cover nothing. XScreenSaver counts where its daemon runs for the display, as only the
// daemon reads its settings and locks: installed but not running, the next one does.
std::optional<ScreenLocker> sessionScreenLocker(const ScreenLockerSession& session = ScreenLockerSession::current());

// The locker the session could have once the daemons installed run: XScreenSaver wherever it
// is installed in an X11 session, whether or not its daemon runs yet.
std::optional<ScreenLocker> installedScreenLocker(const ScreenLockerSession& session = ScreenLockerSession::current());

}  // namespace vorlith
