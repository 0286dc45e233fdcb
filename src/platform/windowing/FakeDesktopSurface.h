#pragma once

// Test double of `DesktopSurface`; include from *Tests.cpp files only.

#include "platform/windowing/DesktopSurface.h"

#include <cassert>

namespace vorlith::platform {

class FakeDesktopSurface final : public DesktopSurface {
public:
    explicit FakeDesktopSurface(const ScreenRect& frame) : frame_(frame) {}

    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        assert(!closed);
        frame_ = frame;
        ++frameChanges;
    }
    bool isVisible() const override { return visible_; }
    void show() override {
        assert(!closed);
        visible_ = true;
    }
    void hide() override { visible_ = false; }
    void close() override {
        visible_ = false;
        closed = true;
    }
    void setRootLayer(std::shared_ptr<Layer> layer) override { root = std::move(layer); }
    void setNeedsDisplay() override { ++displayRequests; }
    double backingScale() const override { return scale; }
    std::uint64_t nativeWindowID() const override { return 0; }

    std::shared_ptr<Layer> root;
    int frameChanges = 0;
    int displayRequests = 0;
    double scale = 1;
    bool closed = false;

private:
    ScreenRect frame_;
    bool visible_ = false;
};

}  // namespace vorlith::platform
