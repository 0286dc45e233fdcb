/*
 * Keeps the root layer of a renderer in step with its window. A change of size or pixel density
 * runs the owner's `onLayout`, which can use `layoutContentsLayer` to place image layers, and then
 * asks the window for a repaint. Without a window the repaint request does nothing.
 */
#include "app/desktop/RendererHostView.h"

#include "app/desktop/DesktopWindow.h"
#include "platform/base/BuildInfo.h"

namespace vorlith {

// The logger is made at the first call and shared by all later ones.
const platform::Logger& rendererLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "Renderers");
    return logger;
}

RendererHostView::RendererHostView(double backingScale)
    : fallbackScale_(backingScale), layer_(std::make_shared<platform::Layer>()) {
    layer_->blackBackground = true;
    // A picture that fills its view can be larger than it; this cuts off what sticks out.
    layer_->masksToBounds = true;
}

void RendererHostView::setFrameSize(double width, double height) {
    // The size is stored before `relayout`, because `onLayout` reads it back through `width()` and
    // `height()`. The position is the centre: a 320 x 240 view gives 160, 120.
    layer_->boundsWidth = width;
    layer_->boundsHeight = height;
    layer_->positionX = width / 2;
    layer_->positionY = height / 2;
    relayout();
}

void RendererHostView::viewDidChangeBackingProperties() { relayout(); }

void RendererHostView::relayout() {
    if (onLayout) onLayout();
    setNeedsDisplay();
}

void RendererHostView::layoutContentsLayer(platform::Layer& contents, ScaleMode mode, int orientation) const {
    platform::LayerTransform transform;
    switch (orientation) {
        // Orientations 2 to 4 keep the axes and only flip signs: a mirror image, a half turn and
        // an upside-down mirror image. Those from 5 to 8 swap the axes.
        case 2: transform = {-1, 0, 0, 1}; break;
        case 3: transform = {-1, 0, 0, -1}; break;
        case 4: transform = {1, 0, 0, -1}; break;
        case 5: transform = {0, -1, -1, 0}; break;
        case 6: transform = {0, -1, 1, 0}; break;
        case 7: transform = {0, 1, 1, 0}; break;
        case 8: transform = {0, 1, -1, 0}; break;
        default: break;
    }
    contents.transform = transform;
    bool quarterTurn = orientation >= 5;
    // The bounds apply before the turn, so they are swapped for a quarter turn: in a 320 x 240
    // view, orientation 6 gets 240 x 320, which covers 320 x 240 once turned.
    contents.boundsWidth = quarterTurn ? height() : width();
    contents.boundsHeight = quarterTurn ? width() : height();
    contents.positionX = width() / 2;
    contents.positionY = height() / 2;
    switch (mode) {
        case ScaleMode::fill: contents.contentsGravity = platform::ContentsGravity::resizeAspectFill; break;
        case ScaleMode::fit: contents.contentsGravity = platform::ContentsGravity::resizeAspect; break;
        case ScaleMode::stretch: contents.contentsGravity = platform::ContentsGravity::resize; break;
        case ScaleMode::center: contents.contentsGravity = platform::ContentsGravity::center; break;
    }
    contents.contentsScale = window_ ? window_->backingScale() : fallbackScale_;
}

void RendererHostView::setAlpha(double alpha) {
    layer_->opacity = alpha;
    setNeedsDisplay();
}

bool RendererHostView::showsNativeViews() const {
    // A lambda cannot name itself, so it is passed to itself to walk the tree. The search includes
    // the root layer, skips null sublayers and ends at the first native view.
    const auto holds = [](const auto& self, const platform::Layer& layer) -> bool {
        if (layer.nativeView) return true;
        for (const auto& sublayer : layer.sublayers)
            if (sublayer && self(self, *sublayer)) return true;
        return false;
    };
    return holds(holds, *layer_);
}

void RendererHostView::setNeedsDisplay() const {
    if (window_) window_->setNeedsDisplay();
}

}  // namespace vorlith
