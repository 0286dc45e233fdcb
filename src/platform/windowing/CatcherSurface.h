#pragma once

#include "platform/windowing/ScreenSpace.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlith::platform {

// An invisible window just above the desktop and below ordinary windows that reports
// left-button presses and releases on it with the pointer's global position. It never
// takes focus.
class CatcherSurface {
public:
    using ButtonHandler = std::function<void(bool down, ScreenPoint point)>;

    virtual ~CatcherSurface() = default;

    virtual ScreenRect frame() const = 0;
    virtual void setFrame(const ScreenRect& frame) = 0;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    // A hidden catcher reports nothing.
    virtual void hide() = 0;
    // Destroys the window and lets go of the handler; a handler given afterwards is not
    // kept.
    virtual void close() = 0;
    // Replaces the handler; it may replace or clear itself while it runs.
    virtual void setButtonHandler(ButtonHandler handler) = 0;
    // The X window id; it exists from creation until `close`, and is 0 afterwards.
    virtual std::uint64_t nativeWindowID() const = 0;
};

std::unique_ptr<CatcherSurface> makeGtkCatcherSurface();

}  // namespace vorlith::platform
