#pragma once

#include "app/desktop/RendererMakers.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

namespace vorlith {

// The maker of live-scene renderers: every scene of the process runs on one software GPU
// device that runs the scenes' own shaders, with one pipeline cache, one GPU-memory budget
// and one chain of loads. `scheduler` and `workers` must outlive every renderer made.
std::function<std::shared_ptr<WallpaperRenderer>(const SceneRendererRequest&)> makeSceneRenderers(
    platform::Scheduler& scheduler, platform::Workers& workers);

}  // namespace vorlith
