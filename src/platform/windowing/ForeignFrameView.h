#pragma once

#include "platform/windowing/Layer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlith::platform {

// A native view whose window another process draws into: the application places it like
// any native view, and hands its window's id to the process that presents frames there
// through a swapchain of its own. GTK never paints the window, so what that process shows
// stays; the pointer passes through it to the window around. Main thread only.
class ForeignFrameView {
public:
    struct PixelSize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    virtual ~ForeignFrameView() = default;

    virtual std::shared_ptr<NativeView> nativeView() const = 0;
    // The X11 window's id once the view is in a window; 0 before.
    virtual std::uint64_t window() const = 0;
    // Its size in device pixels while it is shown; zero while hidden.
    virtual PixelSize pixelSize() const = 0;
    virtual double scale() const = 0;
    // Called when the window comes, its size changes, or its picture was lost (shown or
    // exposed again).
    virtual void setOnChange(std::function<void()> callback) = 0;
};

// None where the window system gives a view no window another process can draw in (only
// X11 does).
std::shared_ptr<ForeignFrameView> makeForeignFrameView();

}  // namespace vorlith::platform
