#pragma once

#include "platform/runtime/LifetimeToken.h"
#include "platform/values/Geometry.h"
#include "platform/wayland/SessionSources.h"
#include "platform/x11/PointerSource.h"
#include "platform/x11/WindowStack.h"

#include <functional>
#include <memory>

namespace vorlith {

// Watches the pointer over the whole screen while enabled and hands every move and every
// left-button change on. Presses on our own press catchers are not reported (the catchers
// report them); their releases are. Main thread only; points are global.
class MouseTracker {
public:
    using MakeSource = std::function<std::unique_ptr<platform::PointerSource>()>;

    // By default the pointer comes from XInput 2, or on Wayland from our desktop windows.
    explicit MouseTracker(MakeSource makeSource = platform::makeSessionPointerSource);
    ~MouseTracker();
    MouseTracker(const MouseTracker&) = delete;
    MouseTracker& operator=(const MouseTracker&) = delete;

    std::function<void(Point)> onMove;
    std::function<void(bool down, Point)> onButton;

    bool isEnabled() const { return isEnabled_; }
    // Watches while true; repeating a value does nothing.
    void setEnabled(bool enabled);

    // Whether a press at a global point lands on the desktop rather than on a window.
    static bool landsOnDesktop(Point globalPoint);
    static bool landsOnDesktop(Point globalPoint, platform::WindowStack& stack);

private:
    MakeSource makeSource_;
    bool isEnabled_ = false;
    std::unique_ptr<platform::PointerSource> source_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
