#pragma once

#include "app/desktop/RendererMakers.h"
#include "platform/gpu/SystemDevice.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <memory>
#include <string>

namespace vorlith {

// The device live scenes draw on, or why there is none.
struct SceneDevice {
    // Set only when the scene engine draws on it.
    std::shared_ptr<platform::gpu::Device> device;
    // Whether the machine has a graphics device at all, even one the engine cannot draw on.
    bool graphicsDevice = false;
    // Why `device` is none, for the log.
    std::string reason;
};

// Whether the scene engine draws on `made`: the engine's own shaders, in the device's
// shader language, must compile on it. A device that refuses them is refused with the
// compiler's first line as the reason.
SceneDevice probeSceneDevice(platform::gpu::SystemDevice made);

// The machine's device (`makeSystemDevice`) as probed above, decided once per process: the
// first call starts the driver.
const SceneDevice& systemSceneDevice();

// The maker of live-scene renderers: every scene of the process runs on the system's scene
// device, with one pipeline cache, one GPU-memory budget and one chain of loads. Without
// that device it makes none, and scenes show their stills. `scheduler` and `workers` must
// outlive every renderer made.
std::function<std::shared_ptr<WallpaperRenderer>(const SceneRendererRequest&)> makeSceneRenderers(
    platform::Scheduler& scheduler, platform::Workers& workers);

}  // namespace vorlith
