#pragma once

#include "platform/system/BusConnection.h"
#include "platform/system/SessionEvents.h"

#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// This process's login session as logind (systemd) keeps it on the system bus: locks
// (`LockedHint`), the seat passing to another session (`Active`), sleep and wake
// (`PrepareForSleep`), and the session's idle hint. Without logind nothing is reported.
class LogindSession final : public SessionEventSource {
public:
    // The system bus, or the bus at `busAddress`.
    explicit LogindSession(std::optional<std::string> busAddress = std::nullopt);
    ~LogindSession() override;

    void watch(std::function<void(SessionEvent)> handler) override;

    // Read from logind now; none when it does not answer.
    std::optional<SessionState> current();
    // Seconds since the session went idle as its desktop told logind; none when logind
    // does not answer, 0 while the session is not idle.
    std::optional<double> secondsIdle();

    // The session's object path, empty when none was found.
    const std::string& sessionPath() const { return path_; }

private:
    void readProperties();

    BusConnection bus_;
    std::string path_;
    std::function<void(SessionEvent)> handler_;
    std::optional<bool> locked_;
    std::optional<bool> active_;
    std::optional<bool> idleHint_;
    std::optional<std::uint64_t> idleSince_;  // CLOCK_MONOTONIC microseconds
    BusSignal sessionSignal_;
    BusSignal sleepSignal_;
};

// The desktop's screen saver (freedesktop or GNOME) on the session bus: `ActiveChanged`.
class ScreenSaverEvents final : public SessionEventSource {
public:
    explicit ScreenSaverEvents(std::optional<std::string> busAddress = std::nullopt);
    void watch(std::function<void(SessionEvent)> handler) override;

private:
    BusConnection bus_;
    std::function<void(SessionEvent)> handler_;
    std::vector<BusSignal> signals_;
};

}  // namespace vorlith::platform
