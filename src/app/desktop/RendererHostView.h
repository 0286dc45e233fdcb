#pragma once

#include "core/models/DisplayConfig.h"
#include "platform/log/Logger.h"
#include "platform/windowing/Layer.h"

#include <functional>
#include <memory>

namespace vorlith {

class DesktopWindow;

// The log every renderer writes to.
const platform::Logger& rendererLog();

// The root view of every renderer: black, clipping its layers, filling its window. It runs
// the renderer's `onLayout` whenever its size or its window's pixel density changes. Our
// layers never animate implicitly, so relayouts always jump to the new geometry.
class RendererHostView {
public:
    // `backingScale`: the display's, used while the view is in no window.
    explicit RendererHostView(double backingScale);

    // Set by the owning renderer; lays its layers out for the current size and scale.
    std::function<void()> onLayout;

    double fallbackScale() const { return fallbackScale_; }
    double width() const { return layer_->boundsWidth; }
    double height() const { return layer_->boundsHeight; }
    const std::shared_ptr<platform::Layer>& layer() const { return layer_; }

    void setFrameSize(double width, double height);
    // The window moved to a display of another pixel density.
    void viewDidChangeBackingProperties();

    // Lays an image layer (a sublayer of `layer()`) out for a scale mode and an EXIF
    // orientation (1…8; any other value counts as 1).
    void layoutContentsLayer(platform::Layer& contents, ScaleMode mode, int orientation) const;

    double alpha() const { return layer_->opacity; }
    void setAlpha(double alpha);
    // Whether a layer of the view holds a native view (a web page, a scene's or an animated
    // picture's own surface): the window shows those above everything its layers paint.
    bool showsNativeViews() const;

    DesktopWindow* window() const { return window_; }
    // Set by the window that holds the view.
    void setWindow(DesktopWindow* window) { window_ = window; }
    // The layers changed: repaint the window soon.
    void setNeedsDisplay() const;

private:
    void relayout();

    double fallbackScale_;
    std::shared_ptr<platform::Layer> layer_;
    DesktopWindow* window_ = nullptr;
};

}  // namespace vorlith
