#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/windowing/Layer.h"

#include <memory>

namespace vorlith::platform {

// A native view that hands pictures (an animation's frames) to the window system at their own
// size, on a surface of their own that the window system scales into the view's frame as a
// layer's contents fill its bounds: the frames are never scaled on the processor and the
// window around is not painted again for them. The desktop surface places it at its layer's
// frame like any native view, and its layer's opacity applies to the frames. It keeps the
// picture last given, handed over again when the view is shown; nothing is done for frames
// while it is hidden. Main thread only.
class ScaledFrameView {
public:
    virtual ~ScaledFrameView() = default;

    // What a layer holds to place the view in a desktop surface.
    virtual std::shared_ptr<NativeView> nativeView() const = 0;
    // How a picture fills the view; `contentsScale` (pixels a point) counts for `center`.
    virtual void setGravity(ContentsGravity gravity, double contentsScale) = 0;
    // Shows `frame` from now on; none shows nothing.
    virtual void show(std::shared_ptr<const RgbaImage> frame) = 0;
};

// One for GTK on a Wayland compositor that scales surfaces for its clients; none elsewhere
// (X11, or a compositor without it), where pictures go through the layer tree.
std::shared_ptr<ScaledFrameView> makeScaledFrameView();

}  // namespace vorlith::platform
