/*
 * Decides which screen locker the session has, from an injected view of its environment and
 * installed programs. sessionScreenLocker and installedScreenLocker run the same choice and differ
 * only in whether XScreenSaver must be running or merely installed. The desktop's own locker is
 * tried first; the X11 lockers come after, and only outside Wayland. ScreenLockerSession::current
 * supplies the real lookups, which run when the choice calls them, not when the session is built.
 */
#include "app/lockers/ScreenLocker.h"

#include "app/lockers/GnomeLockPicture.h"
#include "app/lockers/XScreenSaverDaemon.h"

#include <gio/gio.h>

#include <unistd.h>

#include <cstdlib>

namespace vorlith {

std::string_view screenLockerName(ScreenLocker locker) {
    switch (locker) {
        case ScreenLocker::xscreensaver: return "XScreenSaver";
        case ScreenLocker::xsecurelock: return "xsecurelock";
        case ScreenLocker::gnome: return "GNOME";
        case ScreenLocker::kde: return "KDE Plasma";
    }
    return "XScreenSaver";
}

// The first folder with a match wins. Empty and relative entries are skipped, so for
// /usr/bin::bin:/opt only /usr/bin and /opt are tried.
std::optional<std::string> programOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        // The last folder has no colon: substr takes the rest, and folders becomes empty, which
        // ends the loop.
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = std::string(folder) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

ScreenLockerSession ScreenLockerSession::current() {
    return ScreenLockerSession{
        .variable = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            // A variable set to nothing counts as unset, so an empty DISPLAY is no display.
            if (!value || !*value) return std::nullopt;
            return std::string(value);
        },
        .installed = [](const char* program) { return programOnPath(program).has_value(); },
        .hasGnomeLockSettings =
            [] {
                // Asked of the source because making a GSettings object for a missing schema ends
                // the program. TRUE also searches the parent sources.
                GSettingsSchemaSource* source = g_settings_schema_source_get_default();
                GSettingsSchema* schema =
                    source ? g_settings_schema_source_lookup(source, GnomeLockPicture::schemaID, TRUE) : nullptr;
                if (schema) g_settings_schema_unref(schema);
                return schema != nullptr;
            },
        .xscreensaverRuns = [] { return XScreenSaverDaemon::runsOnDisplay(); },
    };
}

namespace {

// What counts of a locker that has a daemon of its own (XScreenSaver).
enum class Counted { running, installed };

std::optional<ScreenLocker> chooseScreenLocker(const ScreenLockerSession& session, Counted counted) {
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    std::string_view desktops;
    const auto current = session.variable("XDG_CURRENT_DESKTOP");
    if (current) desktops = *current;
    while (!desktops.empty()) {
        const auto end = desktops.find(':');
        const std::string_view name = desktops.substr(0, end);
        // GNOME without its settings matches nothing here, and the search goes on, down to the X11
        // lockers.
        if ((name == "GNOME" || name == "GNOME-Classic" || name == "GNOME-Flashback") && session.hasGnomeLockSettings &&
            session.hasGnomeLockSettings())
            return ScreenLocker::gnome;
        if (name == "KDE") return ScreenLocker::kde;
        if (end == std::string_view::npos) break;
        // In ubuntu:GNOME the colon is at 6, so seven characters go and GNOME is next.
        desktops.remove_prefix(end + 1);
    }
    // Tested before DISPLAY, which Xwayland sets in a Wayland session too.
    const bool wayland = session.variable("WAYLAND_DISPLAY").has_value() ||
                         session.variable("XDG_SESSION_TYPE").value_or("") == "wayland";
    if (wayland || !session.variable("DISPLAY")) return std::nullopt;
    // With Counted::running and no daemon, this falls through to xsecurelock.
    if (session.installed("xscreensaver-command") &&
        (counted == Counted::installed || (session.xscreensaverRuns && session.xscreensaverRuns())))
        return ScreenLocker::xscreensaver;
    if (session.installed("xsecurelock")) return ScreenLocker::xsecurelock;
    return std::nullopt;
}

}  // namespace

std::optional<ScreenLocker> sessionScreenLocker(const ScreenLockerSession& session) {
    return chooseScreenLocker(session, Counted::running);
}

std::optional<ScreenLocker> installedScreenLocker(const ScreenLockerSession& session) {
    return chooseScreenLocker(session, Counted::installed);
}

}  // namespace vorlith
