#pragma once

#include "platform/runtime/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// What the machine's power supply says: whether it runs on its battery, and whether the
// user asked to save power. Reads are cheap (the last values heard).
class PowerSource {
public:
    virtual ~PowerSource() = default;
    virtual bool onBattery() = 0;
    virtual bool lowPowerMode() = 0;
    // Starts following the supply; `changed` runs on the main thread whenever either fact
    // may have changed (possibly neither did). Once only.
    virtual void watch(std::function<void()> changed) = 0;
};

struct LinuxPowerSourceOptions {
    // The system bus, or a private one in tests.
    std::optional<std::string> busAddress;
    // Read when UPower does not answer.
    std::filesystem::path powerSupplies = "/sys/class/power_supply";
};

// UPower's `OnBattery` over the system bus, else the kernel's power supplies (polled while
// the machine has a battery, since nothing announces their changes); low power is
// power-profiles-daemon's "power-saver" profile, under its old or its new bus name.
std::unique_ptr<PowerSource> makeLinuxPowerSource(Scheduler& scheduler, LinuxPowerSourceOptions options = {});

// The kernel's view of the power supplies under `folder`: on battery when no mains or USB
// supply is online and some battery discharges. Unreadable entries are skipped.
bool powerSuppliesSayOnBattery(const std::filesystem::path& folder);
// Whether `folder` lists a battery at all.
bool powerSuppliesHaveBattery(const std::filesystem::path& folder);

}  // namespace vorlith::platform
