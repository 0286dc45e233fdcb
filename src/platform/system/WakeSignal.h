#pragma once

#include "platform/system/SystemEventSignal.h"

#include <memory>
#include <string_view>

namespace vorlith::platform {

// Fires when the machine has woken from sleep: logind's PrepareForSleep signal with
// `false` on the system bus, received through GDBus on GLib's default main context.
class WakeSignal final : public SystemEventSignal {
public:
    // Follows logind on the system bus. Throws `SystemSignalError` when the bus cannot be
    // reached.
    WakeSignal();
    // Follows whoever owns logind's name on the bus at `busAddress` (a private bus in
    // tests). Throws `SystemSignalError` when that bus cannot be reached.
    explicit WakeSignal(std::string_view busAddress);
    ~WakeSignal() override;

private:
    struct Impl;
    void followLogind();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
