#pragma once

// Test double of `DesktopSurface`; include from *Tests.cpp files only.

#include "platform/windowing/DesktopSurface.h"

#include <cassert>

namespace vorlith::platform {

// Keeps the GTK surface's contract (SurfaceBehaviourX11Tests.cpp): a window id of its own
// until closed, and closing lets go of the layer tree. Calls the interface forbids after
// `close` assert.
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
        root.reset();
    }
    void setRootLayer(std::shared_ptr<Layer> layer) override {
        assert(!closed);
        root = std::move(layer);
        setNeedsDisplay();
    }
    void setNeedsDisplay() override { ++displayRequests; }
    double backingScale() const override { return scale; }
    std::uint64_t nativeWindowID() const override { return closed ? 0 : windowID_; }

    std::shared_ptr<Layer> root;
    int frameChanges = 0;
    int displayRequests = 0;
    double scale = 1;
    bool closed = false;

private:
    // Apart from the catcher fakes' ids, as X window ids are.
    static inline std::uint64_t lastWindowID_ = 0x0A000000;

    ScreenRect frame_;
    bool visible_ = false;
    std::uint64_t windowID_ = ++lastWindowID_;
};

}  // namespace vorlith::platform
