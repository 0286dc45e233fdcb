#pragma once

namespace vorlith::platform {

// Initialises GTK on first use (on the X11 backend); false when no display can be opened.
// Main thread only.
[[nodiscard]] bool ensureGtk();

}  // namespace vorlith::platform
