#pragma once

#include "platform/runtime/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace vorlith::platform {

// How hot the machine runs, in the four steps the pause logic reasons about.
enum class ThermalState { nominal, fair, serious, critical };

class ThermalSource {
public:
    virtual ~ThermalSource() = default;
    virtual ThermalState state() = 0;
    // Starts following the state; `changed` runs on the main thread when it moved. Once only.
    virtual void watch(std::function<void()> changed) = 0;
};

// The kernel's thermal zones under `folder`, each temperature against its own trip points:
// at or past a critical or hot trip is critical, past a passive trip (where the kernel
// starts slowing the processor) serious, past an active trip (fans) fair. The hottest zone
// decides. Zones are polled, as the kernel announces trips only to privileged listeners,
// and only when some zone has a trip to reach.
std::unique_ptr<ThermalSource> makeSysfsThermalSource(Scheduler& scheduler,
                                                      std::filesystem::path folder = "/sys/class/thermal");

// The state the zones under `folder` are in now.
ThermalState readThermalZones(const std::filesystem::path& folder);

}  // namespace vorlith::platform
