#pragma once

#include "platform/windowing/Layer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vorlith::platform {

// A native view another process draws frames for: the application places it like any
// native view. On X11 it hands its window's id to that process, which presents frames there
// through a swapchain of its own; GTK never paints the window, so what that process shows
// stays. On Wayland a process cannot reach another client's surface: the view makes shared
// buffers the other process writes frames in, and shows each one it is told is whole on a
// surface of its own. Either way the pointer passes through it to the window around. Main
// thread only.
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

    // --- Frames in shared buffers (where there is no window to give) ---

    // Whether frames come in this view's shared buffers rather than into its window.
    virtual bool takesBuffers() const { return false; }
    struct Buffers {
        // Counts up each time the buffers are made anew.
        std::uint32_t generation = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t stride = 0;
        std::uint32_t count = 0;
        // The shared memory all of them are in, one after another, sealed at its size; the
        // view's own descriptor, valid until the buffers are made anew.
        int file = -1;
    };
    // Buffer rows are made a multiple of `bytes` long (a power of two) from now on, so that
    // the other process's device can draw straight into them.
    virtual void setRowAlignment(std::uint32_t bytes) { (void)bytes; }
    // The buffers for frames of the view's size now; none while it has no size.
    virtual std::optional<Buffers> buffers() const { return std::nullopt; }
    enum class Shown {
        shown,
        // Of buffers made before the ones now, or while the view is hidden: nothing to show.
        passed,
        // Not a buffer the other process may have written: none of that generation, past the
        // last, or one the window system still holds.
        refused,
    };
    // Shows the frame written whole in buffer `index` of `generation`.
    virtual Shown show(std::uint32_t generation, std::uint32_t index) {
        (void)generation;
        (void)index;
        return Shown::refused;
    }
    // Called when the window system let go of a buffer shown: it may be written again.
    virtual void setOnBufferFree(std::function<void(std::uint32_t generation, std::uint32_t index)> callback) {
        (void)callback;
    }
};

// The form the display has: a window on X11, shared buffers on a Wayland compositor that
// offers subsurfaces and shared memory; none elsewhere.
std::shared_ptr<ForeignFrameView> makeForeignFrameView();

}  // namespace vorlith::platform
