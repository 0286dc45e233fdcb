#include "app/lockers/ScreenLocker.h"

#include <unistd.h>

#include <cstdlib>

namespace vorlith {

std::string_view screenLockerName(ScreenLocker locker) {
    switch (locker) {
        case ScreenLocker::xscreensaver: return "XScreenSaver";
        case ScreenLocker::xsecurelock: return "xsecurelock";
    }
    return "XScreenSaver";
}

std::optional<std::string> programOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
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
            if (!value || !*value) return std::nullopt;
            return std::string(value);
        },
        .installed = [](const char* program) { return programOnPath(program).has_value(); },
    };
}

std::optional<ScreenLocker> sessionScreenLocker(const ScreenLockerSession& session) {
    const bool wayland = session.variable("WAYLAND_DISPLAY").has_value() ||
                         session.variable("XDG_SESSION_TYPE").value_or("") == "wayland";
    if (wayland || !session.variable("DISPLAY")) return std::nullopt;
    if (session.installed("xscreensaver-command")) return ScreenLocker::xscreensaver;
    if (session.installed("xsecurelock")) return ScreenLocker::xsecurelock;
    return std::nullopt;
}

}  // namespace vorlith
