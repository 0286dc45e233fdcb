#pragma once

#include <cstdint>
#include <functional>

namespace vorlith::platform {

// Whether a screen with the window system's display number is connected now; the desktop
// backends ask it before every call, so a display that went away is never written to.
using ScreenCheck = std::function<bool(std::uint32_t displayID)>;

}  // namespace vorlith::platform
