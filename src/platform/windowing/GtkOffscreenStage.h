#pragma once

#include "platform/windowing/OffscreenStage.h"

namespace vorlith::platform {

// An off-screen stage on GTK's off-screen windows. GTK must be initialised.
std::unique_ptr<OffscreenStage> makeGtkOffscreenStage();

}  // namespace vorlith::platform
