/*
 * Switches a pointer source on and off and passes its events on as `onMove` and `onButton`. Each
 * time it is enabled it makes a new source, and disabling stops and drops it. It can also tell
 * whether a point lies on the desktop, which needs no tracker and no source.
 */
#include "app/desktop/MouseTracker.h"

#include "app/desktop/DesktopPress.h"
#include "platform/wayland/SessionSources.h"

namespace vorlith {

MouseTracker::MouseTracker(MakeSource makeSource) : makeSource_(std::move(makeSource)) {}

MouseTracker::~MouseTracker() {
    if (source_) source_->stop();
}

// `isEnabled_` records the wish, not the success: without a working source it stays true, so a new
// attempt needs false and then true.
void MouseTracker::setEnabled(bool enabled) {
    if (enabled == isEnabled_) return;
    isEnabled_ = enabled;
    if (!enabled) {
        if (source_) source_->stop();
        source_.reset();
        return;
    }
    source_ = makeSource_ ? makeSource_() : nullptr;
    if (!source_) return;
    platform::PointerSource::Handlers handlers;
    // `onMove` and `onButton` are looked up at each event, so they may be set or cleared while
    // watching.
    handlers.moved = lifetime_.wrap([this](platform::ScreenPoint point) {
        if (onMove) onMove(Point{point.x, point.y});
    });
    handlers.button = lifetime_.wrap([this](bool down, platform::ScreenPoint point) {
        if (onButton) onButton(down, Point{point.x, point.y});
    });
    // A source that cannot watch is dropped; enabling stays recorded, as with a monitor
    // the platform refused.
    if (!source_->start(std::move(handlers))) source_.reset();
}

bool MouseTracker::landsOnDesktop(Point globalPoint) {
    auto stack = platform::makeSessionWindowStack();
    return landsOnDesktop(globalPoint, *stack);
}

bool MouseTracker::landsOnDesktop(Point globalPoint, platform::WindowStack& stack) {
    return DesktopPress::landsOnDesktop(stack.levelOfWindowAt(platform::ScreenPoint{globalPoint.x, globalPoint.y}),
                                        platform::WindowLevel::desktopIcon);
}

}  // namespace vorlith
