#pragma once

#include "platform/system/SystemEventSignal.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vorlith::platform {

// Fires when logind's manager on the system bus sends a truth-valued signal with the
// value that matters, received through GDBus on GLib's default main context.
class LogindSignal : public SystemEventSignal {
public:
    ~LogindSignal() override;

protected:
    // Follows `member` of logind's manager, firing on `firesOn`; on the system bus, or on
    // the bus at `busAddress` (a private bus in tests). Throws `SystemSignalError` when the
    // bus cannot be reached; `unseen` says what then goes unseen.
    LogindSignal(const char* member, bool firesOn, const char* unseen, std::optional<std::string_view> busAddress);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fires when the machine has woken from sleep: PrepareForSleep with `false`.
class WakeSignal final : public LogindSignal {
public:
    WakeSignal();
    explicit WakeSignal(std::string_view busAddress);
};

// Fires when the machine is about to power off or reboot, which ends the session:
// PrepareForShutdown with `true`.
class ShutdownSignal final : public LogindSignal {
public:
    ShutdownSignal();
    explicit ShutdownSignal(std::string_view busAddress);
};

}  // namespace vorlith::platform
