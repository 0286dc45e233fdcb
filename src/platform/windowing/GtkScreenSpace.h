#pragma once

// Internal to the windowing folder.

#include "platform/windowing/ScreenSpace.h"

namespace vorlith::platform {

// Global points from GTK's coordinates (application pixels), read from the primary monitor
// now. GTK must be initialised.
ScreenSpace gtkScreenSpace();

}  // namespace vorlith::platform
