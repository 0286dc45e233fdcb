#pragma once

#include "platform/windowing/Layer.h"
#include "platform/windowing/ScreenSpace.h"

#include <cstdint>
#include <memory>

namespace vorlith::platform {

// One wallpaper window at the desktop level: on every workspace, below every other
// window, never focused, and with an empty input shape so that clicks pass through to the
// desktop. On Wayland it is a background-layer surface filling its output, which takes the
// pointer itself (reported through `DesktopPointer`). It shows a tree of layers.
class DesktopSurface {
public:
    virtual ~DesktopSurface() = default;

    virtual ScreenRect frame() const = 0;
    virtual void setFrame(const ScreenRect& frame) = 0;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Destroys the native window and lets go of the layer tree. Afterwards only `isVisible`
    // (false), `nativeWindowID` (0), `close` and the destructor may be called.
    virtual void close() = 0;

    // The root of what the window shows, held until replaced or closed; painted over black.
    virtual void setRootLayer(std::shared_ptr<Layer> layer) = 0;
    // Repaints soon: call after changing the layer tree.
    virtual void setNeedsDisplay() = 0;
    // Device pixels per point of the window.
    virtual double backingScale() const = 0;
    // The X window id; it exists from creation until `close`, and is 0 afterwards (and
    // always on Wayland).
    virtual std::uint64_t nativeWindowID() const = 0;
};

// The GTK implementation; GTK must be initialised (see `ensureGtk`).
std::unique_ptr<DesktopSurface> makeGtkDesktopSurface(const ScreenRect& frame);

}  // namespace vorlith::platform
