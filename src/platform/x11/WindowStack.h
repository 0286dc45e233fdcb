#pragma once

#include "platform/windowing/ScreenSpace.h"

#include <memory>
#include <optional>

namespace vorlith::platform {

// Window levels in the numbering the desktop logic uses: the desktop lies below the
// desktop icons, which lie below every ordinary window (level 0).
namespace WindowLevel {
inline constexpr int desktop = -2147483623;
inline constexpr int desktopIcon = -2147483603;
inline constexpr int belowNormal = desktopIcon + 1;
inline constexpr int normal = 0;
inline constexpr int above = 3;
inline constexpr int dock = 20;
inline constexpr int popUp = 101;
}  // namespace WindowLevel

// The stacking of the windows on screen.
class WindowStack {
public:
    virtual ~WindowStack() = default;
    // The level of the topmost window at a global point; none when no window is there.
    virtual std::optional<int> levelOfWindowAt(ScreenPoint point) = 0;
};

// EWMH stacking (_NET_CLIENT_LIST_STACKING with types and states) or, with no window
// manager, the root window's children. Nothing when no server can be reached.
std::unique_ptr<WindowStack> makeX11WindowStack();

}  // namespace vorlith::platform
