/*
 * Checks the choice of screen locker against made-up sessions, and the guide text and statuses of
 * XSecureLockSelection. The first test is a table: each row describes a session by its variables,
 * programs and two switches, and both lookups run on it, so the machine's real desktop plays no
 * part. The second test drives one selection through on and off, then looks at a path that needs
 * quoting and at a missing one.
 */
#include "app/lockers/ScreenLocker.h"
#include "app/lockers/XSecureLockSelection.h"

#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vorlith {
namespace {

TEST(ScreenLockerTests, TheSessionsLockerIsItsDesktopsOwnOrTheOneInstalledForAnX11Session) {
    // In installed, an outer none means the same answer as locker, while an inner none would mean
    // that no locker is found; a plain optional couldn't tell the two apart.
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::set<std::string> programs;
        std::optional<ScreenLocker> locker;
        bool gnomeLockSettings = true;
        bool xscreensaverRuns = true;
        // Where it differs from `locker`: the one the session has once its daemons run.
        std::optional<std::optional<ScreenLocker>> installed = std::nullopt;
    };
    const std::map<std::string, std::string> x11{{"DISPLAY", ":0"}};
    // Values after the expected locker fill gnomeLockSettings, xscreensaverRuns and installed, in
    // that order. In the row with both programs and no running daemon, sessionScreenLocker passes
    // over XScreenSaver and gives xsecurelock, while installedScreenLocker gives XScreenSaver.
    const Case cases[] = {
        {"XScreenSaver", x11, {"xscreensaver-command"}, ScreenLocker::xscreensaver},
        {"both: XScreenSaver's daemon starts with the session",
         x11,
         {"xscreensaver-command", "xsecurelock"},
         ScreenLocker::xscreensaver},
        {"xsecurelock", x11, {"xsecurelock"}, ScreenLocker::xsecurelock},
        {"none installed", x11, {}, std::nullopt},
        {"no X display", {}, {"xscreensaver-command"}, std::nullopt},
        {"a Wayland session's Xwayland",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         {"xscreensaver-command"},
         std::nullopt},
        {"a Wayland session by its type",
         {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}},
         {"xsecurelock"},
         std::nullopt},
        {"GNOME locks with its own, XScreenSaver installed or not",
         {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         {"xscreensaver-command"},
         ScreenLocker::gnome},
        {"GNOME under Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         {},
         ScreenLocker::gnome},
        {"GNOME without its lock-screen settings",
         {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         {"xscreensaver-command"},
         ScreenLocker::xscreensaver,
         false},
        {"XScreenSaver installed, its daemon not running",
         x11,
         {"xscreensaver-command"},
         std::nullopt,
         true,
         false,
         ScreenLocker::xscreensaver},
        {"XScreenSaver's daemon not running: the next installed",
         x11,
         {"xscreensaver-command", "xsecurelock"},
         ScreenLocker::xsecurelock,
         true,
         false,
         ScreenLocker::xscreensaver},
        {"KDE Plasma under Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         {},
         ScreenLocker::kde},
        {"Xfce is no GNOME", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "XFCE"}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The functions refer to c, so the session must not outlive this pass of the loop.
        const ScreenLockerSession session{
            .variable = [&](const char* name) -> std::optional<std::string> {
                const auto found = c.variables.find(name);
                if (found == c.variables.end()) return std::nullopt;
                return found->second;
            },
            .installed = [&](const char* program) { return c.programs.contains(program); },
            .hasGnomeLockSettings = [&] { return c.gnomeLockSettings; },
            .xscreensaverRuns = [&] { return c.xscreensaverRuns; },
        };
        EXPECT_EQ(sessionScreenLocker(session), c.locker);
        // value_or peels the outer optional only: in a row without an entry both lookups must
        // agree.
        EXPECT_EQ(installedScreenLocker(session), c.installed.value_or(c.locker));
    }
}

// Covers the statuses, the guide's line and its shell quoting: a single quote can't be escaped
// inside single quotes, so the one in "it's" closes the quoted part, follows a backslash and opens
// a new part.
TEST(ScreenLockerTests, XSecureLocksGuideGivesTheLineWithTheInstalledPathAndTheModeKeepsNoState) {
    // The reason compared below is English text, so the language is fixed first; the last line
    // clears the choice again.
    Localization::setLanguage(Language::english);
    XSecureLockSelection selection("/usr/lib/vorlith/Vorlith.app/Contents/MacOS/VorlithWallpaperExtension");
    int changes = 0;
    selection.onChange = [&] { ++changes; };
    EXPECT_EQ(selection.guideSetting(),
              "export XSECURELOCK_SAVER=/usr/lib/vorlith/Vorlith.app/Contents/MacOS/VorlithWallpaperExtension");
    EXPECT_FALSE(selection.takesOverSystemWallpaper());
    selection.turnOn();
    EXPECT_EQ(selection.status(), LockScreenSelectionService::Status(LockScreenSelectionService::NeedsPick{}));
    EXPECT_TRUE(selection.showsGuide());
    selection.turnOff();
    EXPECT_EQ(selection.status(), LockScreenSelectionService::Status(LockScreenSelectionService::Off{}));
    EXPECT_FALSE(selection.showsGuide());
    // One change for turnOn and one for turnOff.
    EXPECT_EQ(changes, 2);

    // A path the shell would split is quoted for it.
    EXPECT_EQ(XSecureLockSelection("/home/a b/it's/VorlithWallpaperExtension").guideSetting(),
              "export XSECURELOCK_SAVER='/home/a b/it'\\''s/VorlithWallpaperExtension'");
    // No path stands for an extension that was not found: turnOn still ends in NeedsPick, now with
    // a reason, and the guide has no line to offer.
    XSecureLockSelection missing(std::nullopt);
    missing.turnOn();
    EXPECT_EQ(missing.status(), LockScreenSelectionService::Status(LockScreenSelectionService::NeedsPick{
                                    "Vorlith's wallpaper extension is not installed beside the program"}));
    EXPECT_EQ(missing.guideSetting(), "");
    Localization::setLanguage(std::nullopt);
}

}  // namespace
}  // namespace vorlith
