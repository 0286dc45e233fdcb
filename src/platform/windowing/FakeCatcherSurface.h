#pragma once

// Test double of `CatcherSurface`; include from *Tests.cpp files only.

#include "platform/windowing/CatcherSurface.h"

namespace vorlith::platform {

class FakeCatcherSurface final : public CatcherSurface {
public:
    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        ++frameChanges;
    }
    bool isVisible() const override { return visible_; }
    void show() override {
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
    }
    void setButtonHandler(ButtonHandler handler) override { onButton = std::move(handler); }
    std::uint64_t nativeWindowID() const override { return 0; }

    // A press or release as the window would report it.
    void click(bool down, ScreenPoint point) {
        if (onButton) onButton(down, point);
    }

    ButtonHandler onButton;
    int frameChanges = 0;
    int shows = 0;
    int hides = 0;
    bool closed = false;

private:
    ScreenRect frame_;
    bool visible_ = false;
};

}  // namespace vorlith::platform
