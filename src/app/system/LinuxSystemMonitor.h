#pragma once

#include "app/system/SystemMonitor.h"

#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Where the system monitor's real sources listen; the defaults are the machine's own buses.
struct SystemBuses {
    std::optional<std::string> system;
    std::optional<std::string> session;
};

// The system monitor over this machine's services: UPower and power-profiles-daemon,
// logind, the screen saver and DPMS, the window manager's window list, the X server's idle
// time (logind's idle hint without X) and the kernel's thermal zones.
std::unique_ptr<SystemMonitor> makeLinuxSystemMonitor(platform::Scheduler& scheduler, SystemBuses buses = {});

}  // namespace vorlith
