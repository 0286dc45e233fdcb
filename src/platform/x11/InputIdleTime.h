#pragma once

#include "platform/runtime/Scheduler.h"
#include "platform/system/SessionEvents.h"

#include <memory>
#include <optional>

namespace vorlith::platform {

// Seconds since the last keyboard, pointer or other input event reached the X server
// (the screen-saver extension's idle time), on its own connection to DISPLAY.
class XScreenSaverIdleTime {
public:
    XScreenSaverIdleTime();
    ~XScreenSaverIdleTime();
    XScreenSaverIdleTime(const XScreenSaverIdleTime&) = delete;
    XScreenSaverIdleTime& operator=(const XScreenSaverIdleTime&) = delete;

    // None without a server or without the extension.
    std::optional<double> secondsSinceInput();
    bool isAvailable() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Whether the displays are powered down (DPMS standby, suspend or off). The X server
// announces no change of it, so it is polled.
class DpmsSessionEvents final : public SessionEventSource {
public:
    explicit DpmsSessionEvents(Scheduler& scheduler);
    ~DpmsSessionEvents() override;

    void watch(std::function<void(SessionEvent)> handler) override;
    // None without a server or without DPMS.
    std::optional<bool> displaysAsleep();

    static constexpr Duration pollInterval = std::chrono::seconds(10);

private:
    struct Connection;
    Scheduler& scheduler_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vorlith::platform
