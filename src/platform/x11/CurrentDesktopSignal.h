#pragma once

#include "platform/system/SystemEventSignal.h"

#include <memory>

namespace vorlith::platform {

// Fires when the window manager switches workspaces: the root window's
// _NET_CURRENT_DESKTOP changes. Read on a connection of its own, through GLib's default
// main context.
class CurrentDesktopSignal final : public SystemEventSignal {
public:
    // Null when the X display cannot be opened.
    static std::unique_ptr<CurrentDesktopSignal> open();
    ~CurrentDesktopSignal() override;

private:
    struct Impl;
    explicit CurrentDesktopSignal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
