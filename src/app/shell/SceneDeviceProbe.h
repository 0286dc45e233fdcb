#pragma once

#include "app/desktop/SceneRendererMaker.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <functional>
#include <optional>
#include <vector>

namespace vorlith {

// The machine's scene device, probed once on a worker as soon as this is made: starting
// the Vulkan driver and compiling the engine's shaders takes about a second on a device
// that runs on the CPU, and start-up does not wait for it. The answer comes back through
// the scheduler, and the log says once what it is. Main thread only; the probe itself runs
// on `workers`, which must outlive its work.
class SceneDeviceProbe {
public:
    // Gives the device as probed; it must live as long as the process (`systemSceneDevice`).
    using Probe = std::function<const SceneDevice&()>;

    SceneDeviceProbe(platform::Scheduler& scheduler, platform::Workers& workers, platform::Logger log,
                     Probe probe = systemSceneDevice);
    SceneDeviceProbe(const SceneDeviceProbe&) = delete;
    SceneDeviceProbe& operator=(const SceneDeviceProbe&) = delete;

    // Calls `settled` with the device once it is probed: at once when it is already.
    void whenSettled(std::function<void(const SceneDevice&)> settled);
    // None until the probe has come back.
    const SceneDevice* device() const { return device_; }

private:
    void settle(const SceneDevice& device);

    platform::Logger log_;
    const SceneDevice* device_ = nullptr;
    // Where a probe that threw keeps its reason.
    std::optional<SceneDevice> failed_;
    std::vector<std::function<void(const SceneDevice&)>> waiting_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
