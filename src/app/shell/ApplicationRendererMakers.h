#pragma once

#include "app/desktop/RendererMakers.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

namespace vorlith {

// The video, web and live-scene renderers of this build, for the application's renderer
// factory. `scheduler` and `workers` must outlive every renderer made.
RendererMakers applicationRendererMakers(platform::Scheduler& scheduler, platform::Workers& workers);

}  // namespace vorlith
