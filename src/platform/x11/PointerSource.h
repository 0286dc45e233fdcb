#pragma once

#include "platform/windowing/ScreenSpace.h"

#include <functional>
#include <memory>

namespace vorlith::platform {

// Every pointer move and left-button change on the whole screen, in global points,
// delivered on the main thread. A press over one of our own press catchers is not
// reported (the catcher reports it); its release is.
class PointerSource {
public:
    struct Handlers {
        std::function<void(ScreenPoint)> moved;
        std::function<void(bool down, ScreenPoint)> button;
    };

    virtual ~PointerSource() = default;
    // False when the events cannot be watched (no server, no XInput 2).
    [[nodiscard]] virtual bool start(Handlers handlers) = 0;
    virtual void stop() = 0;
};

// XInput 2 raw events on the root window, read through the GLib main context.
std::unique_ptr<PointerSource> makeXInputPointerSource();

}  // namespace vorlith::platform
