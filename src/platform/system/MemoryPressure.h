#pragma once

#include "platform/runtime/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vorlith::platform {

// The system's memory pressure as the application acts on it: critical while the system is
// short of memory, normal once it has recovered.
enum class MemoryPressure { normal, critical };

class MemoryPressureSource {
public:
    virtual ~MemoryPressureSource() = default;
    // Starts listening; `changed` runs on the main thread with each critical warning and
    // with the return to normal that follows. Once only.
    virtual void watch(std::function<void(MemoryPressure)> changed) = 0;
};

struct MemoryPressureOptions {
    // The kernel's pressure-stall file, armed with a trigger; empty for none.
    std::filesystem::path stallFile = "/proc/pressure/memory";
    // Tasks all stalled on memory for 200 ms within a 2-second window count as critical. A
    // process without CAP_SYS_RESOURCE may only ask for windows of whole 2-second multiples.
    std::string stallTrigger = "full 200000 2000000";
    // No warning for this long after a critical one: pressure is back to normal.
    Duration quietAfter = std::chrono::seconds(10);
};

// GLib's memory monitor (low-memory-monitor on the system bus, or the desktop portal in a
// sandbox) and, where the kernel offers pressure-stall information, a stall trigger of our
// own: GLib of this era has no monitor of its own on the stall files. A critical warning of
// either is critical; the return to normal is a quiet stretch after the last one.
std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(Scheduler& scheduler,
                                                                     MemoryPressureOptions options = {});

}  // namespace vorlith::platform
