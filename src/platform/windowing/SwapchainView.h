#pragma once

#include "platform/gpu/Device.h"
#include "platform/gpu/Presenter.h"
#include "platform/windowing/Layer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlith::platform {

// A native view that shows a renderer's frames through a Vulkan swapchain on a window of
// its own, placed by the desktop surface at its layer's frame like any native view. The
// frames never pass through main memory: the renderer draws into the swapchain's images
// (through `presenter`) and the window system shows them. Main thread only, except the
// presenter, which the render thread uses.
class SwapchainView {
public:
    struct PixelSize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    virtual ~SwapchainView() = default;

    // What a layer holds to place the view in a desktop surface.
    virtual std::shared_ptr<NativeView> nativeView() const = 0;
    // Where frames go. It hands out no image until the view's window and surface exist,
    // and none after the window went or `release`; it changes when the window is made again.
    virtual std::shared_ptr<gpu::Presenter> presenter() const = 0;
    // Whether a desktop surface holds the view, so that its window comes (or came).
    virtual bool isInWindow() const = 0;
    // Its window is shown with a surface and a size: a frame presented now is seen.
    virtual bool isReady() const = 0;
    // Why frames cannot be shown in this view at all; empty while they can.
    virtual std::string problem() const = 0;
    // The size of its window in device pixels (its size in points times the scale).
    virtual PixelSize pixelSize() const = 0;
    // Called when it becomes ready or stops being so, its size changes, its picture was
    // lost (exposed again) or a problem came up.
    virtual void setOnChange(std::function<void()> callback) = 0;
    // Lets go of the swapchain and surface now, once frames drawing into them finished;
    // the view shows nothing more.
    virtual void release() = 0;
};

// A view of the toolkit's (GTK on X11 or Wayland) for frames of `device`; none when the
// device is no Vulkan device or the display (none, or another) offers no Vulkan surfaces here.
std::shared_ptr<SwapchainView> makeSwapchainView(const std::shared_ptr<gpu::Device>& device);

}  // namespace vorlith::platform
