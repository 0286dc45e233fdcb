#pragma once

// Test double of `CatcherSurface`; include from *Tests.cpp files only.

#include "platform/windowing/CatcherSurface.h"

namespace vorlith::platform {

// Keeps the GTK catcher's contract (SurfaceBehaviourX11Tests.cpp): a window id of its own
// until closed, presses reported only while shown, a handler that may replace itself while
// it runs, and closing lets go of the handler.
class FakeCatcherSurface final : public CatcherSurface {
public:
    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        ++frameChanges;
    }
    bool isVisible() const override { return visible_; }
    void show() override {
        if (closed) return;
        visible_ = true;
        ++shows;
    }
    void hide() override {
        visible_ = false;
        ++hides;
    }
    void close() override {
        visible_ = false;
        closed = true;
        onButton = nullptr;
    }
    void setButtonHandler(ButtonHandler handler) override {
        if (!closed) onButton = std::move(handler);
    }
    std::uint64_t nativeWindowID() const override { return closed ? 0 : windowID_; }

    // A press or release as the window would report it: only while it is shown.
    void click(bool down, ScreenPoint point) {
        if (!visible_ || !onButton) return;
        // A copy: the handler may replace or clear itself.
        auto handler = onButton;
        handler(down, point);
    }

    ButtonHandler onButton;
    int frameChanges = 0;
    int shows = 0;
    int hides = 0;
    bool closed = false;

private:
    // Apart from the desktop fakes' ids, as X window ids are.
    static inline std::uint64_t lastWindowID_ = 0x0C000000;

    ScreenRect frame_;
    bool visible_ = false;
    std::uint64_t windowID_ = ++lastWindowID_;
};

}  // namespace vorlith::platform
