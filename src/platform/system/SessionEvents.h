#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorlith::platform {

// What can happen to the user's session that decides whether anyone looks at the screen.
enum class SessionEvent {
    screenLocked,
    screenUnlocked,
    screensaverStarted,
    screensaverStopped,
    screensSlept,
    screensWoke,
    systemWillSleep,
    systemDidWake,
    sessionResigned,      // another session took the seat
    sessionBecameActive,  // this session has the seat again
};

const char* toString(SessionEvent event);

// The session as it is now; a field is none when the source cannot tell.
struct SessionState {
    std::optional<bool> onConsole{};
    std::optional<bool> screenLocked{};
};

// One place session events come from (the login manager, the screen saver, the displays'
// power state). Events arrive on the main thread.
class SessionEventSource {
public:
    virtual ~SessionEventSource() = default;
    // Starts following; once only.
    virtual void watch(std::function<void(SessionEvent)> handler) = 0;
};

}  // namespace vorlith::platform
