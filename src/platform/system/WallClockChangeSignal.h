#pragma once

#include "platform/system/SystemEventSignal.h"

#include <memory>

namespace vorlith::platform {

// Fires when the wall clock is set (by the user, NTP stepping it, or a restored RTC):
// a timerfd on CLOCK_REALTIME armed far in the future with TFD_TIMER_CANCEL_ON_SET, which
// the kernel cancels on every discontinuous change, read on GLib's default main context.
class WallClockChangeSignal final : public SystemEventSignal {
public:
    // Throws `SystemSignalError` when the timer cannot be made or armed.
    WallClockChangeSignal();
    ~WallClockChangeSignal() override;

    // Whether the watch is armed now; it re-arms itself after each change.
    bool isArmed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
