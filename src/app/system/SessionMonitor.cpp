/*
 * Folds lock, screen saver, sleep and switch-away events into one inactive flag and reports when
 * it flips. Every event goes through handle, which updates the flags first, recomputes the sum,
 * and only then runs the callbacks, so they read the new state. Start registers with the sources
 * and takes the initial state silently; a wake is remembered until the session is active.
 */
#include "app/system/SessionMonitor.h"

namespace vorlith {

using platform::SessionEvent;

SessionMonitor::SessionMonitor(std::vector<std::unique_ptr<platform::SessionEventSource>> sources,
                               StateReader sessionState)
    : sources_(std::move(sources)), sessionState_(std::move(sessionState)) {}

void SessionMonitor::start() {
    if (started_) return;
    started_ = true;
    // The sources are owned, so their callbacks cannot outlive this monitor.
    for (auto& source : sources_) source->watch([this](SessionEvent event) { handle(event); });
    readInitialState();
    isInactive_ = composed();
}

void SessionMonitor::readInitialState() {
    if (!sessionState_) return;
    auto state = sessionState_();
    if (!state) return;
    // A missing onConsole counts as present; just a definite false marks the session as switched
    // away.
    sessionResigned_ = state->onConsole.has_value() && !*state->onConsole;
    locked_ = state->screenLocked.value_or(false);
    unlockArmed_ = locked_ && !sessionResigned_;
}

void SessionMonitor::clearSwitchAwayIfBack() {
    if (!sessionState_) return;
    auto state = sessionState_();
    // Can only clear the flag: a missing or false answer leaves it as it was.
    if (state && state->onConsole == true) sessionResigned_ = false;
}

void SessionMonitor::handle(SessionEvent event) {
    // Worked out before the switch, because the unlock case clears unlockArmed_.
    const bool unlockDue = event == SessionEvent::screenUnlocked && unlockArmed_ && !sessionResigned_;
    switch (event) {
        case SessionEvent::screenLocked:
            locked_ = true;
            unlockArmed_ = !sessionResigned_;
            break;
        case SessionEvent::screenUnlocked:
            locked_ = false;
            unlockArmed_ = false;
            break;
        case SessionEvent::screensaverStarted: screensaverRunning_ = true; break;
        case SessionEvent::screensaverStopped: screensaverRunning_ = false; break;
        case SessionEvent::screensSlept: screensAsleep_ = true; break;
        case SessionEvent::screensWoke:
            screensAsleep_ = false;
            woke_ = true;
            break;
        case SessionEvent::systemWillSleep: systemAsleep_ = true; break;
        case SessionEvent::systemDidWake:
            systemAsleep_ = false;
            woke_ = true;
            // A screen saver's stop can be lost across the sleep.
            screensaverRunning_ = false;
            clearSwitchAwayIfBack();
            break;
        case SessionEvent::sessionResigned:
            sessionResigned_ = true;
            unlockArmed_ = false;
            break;
        case SessionEvent::sessionBecameActive: sessionResigned_ = false; break;
    }
    const bool inactive = composed();
    if (inactive != isInactive_) {
        isInactive_ = inactive;
        if (onChange) onChange();
    }
    // A wake under a lock stays pending here until the unlock makes the session active, however
    // many events later.
    if (!isInactive_ && woke_) {
        woke_ = false;
        if (onWakeActive) onWakeActive();
    }
    if (unlockDue && onUnlock) onUnlock();
}

}  // namespace vorlith
