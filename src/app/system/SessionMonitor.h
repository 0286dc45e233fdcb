#pragma once

#include "platform/system/SessionEvents.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlith {

// Whether anyone can see the session: it is inactive while the screen is locked, the
// screen saver runs, the displays or the machine sleep, or another session has the seat.
// Also tells when the console session's screen was unlocked, and when the session is
// active again after a wake.
class SessionMonitor {
public:
    using StateReader = std::function<std::optional<platform::SessionState>()>;

    SessionMonitor(std::vector<std::unique_ptr<platform::SessionEventSource>> sources, StateReader sessionState);

    // Follows every source and reads the state the session is in; reports nothing. Once only.
    void start();
    // One event; callbacks run inside, in the order `onChange`, `onWakeActive`, `onUnlock`.
    void handle(platform::SessionEvent event);

    bool isInactive() const { return isInactive_; }
    std::function<void()> onChange;
    std::function<void()> onUnlock;
    std::function<void()> onWakeActive;

    bool locked() const { return locked_; }
    bool sessionResigned() const { return sessionResigned_; }
    bool unlockArmed() const { return unlockArmed_; }

private:
    void readInitialState();
    void clearSwitchAwayIfBack();
    bool composed() const {
        return locked_ || screensaverRunning_ || screensAsleep_ || systemAsleep_ || sessionResigned_;
    }

    std::vector<std::unique_ptr<platform::SessionEventSource>> sources_;
    StateReader sessionState_;
    bool isInactive_ = false;
    bool locked_ = false;
    bool screensaverRunning_ = false;
    bool screensAsleep_ = false;
    bool systemAsleep_ = false;
    bool sessionResigned_ = false;
    // The next unlock is one of the console session's own lock, so it may fire `onUnlock`.
    bool unlockArmed_ = false;
    bool woke_ = false;
    bool started_ = false;
};

}  // namespace vorlith
