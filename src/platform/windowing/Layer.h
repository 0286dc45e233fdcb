#pragma once

#include "platform/image/RgbaImage.h"

#include <memory>
#include <vector>

namespace vorlith::platform {

// How a layer's picture fills its bounds.
enum class ContentsGravity { resize, resizeAspect, resizeAspectFill, center };

// The scales across and down at which a picture of `pictureWidth` × `pictureHeight` pixels is
// drawn into bounds of `boundsWidth` × `boundsHeight` points under `gravity`, centred in them
// (at its own size, `contentsScale` pixels a point).
struct ContentsScales {
    double x = 1;
    double y = 1;
};
ContentsScales contentsScales(ContentsGravity gravity, double boundsWidth, double boundsHeight, double pictureWidth,
                              double pictureHeight, double contentsScale);

// A 2×2 affine part (translation is never used) in the y-up convention of the layer
// transforms the orientation tables are written in: x' = a·x + c·y, y' = b·x + d·y.
struct LayerTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;

    friend bool operator==(const LayerTransform&, const LayerTransform&) = default;
};

// A widget of the toolkit's own (a web page, or a view whose frames the window system shows
// on a surface of their own) that a desktop surface shows at its layer's frame, above
// everything the layers paint. Desktop surfaces show it; `renderLayer` leaves
// it out.
class NativeView {
public:
    virtual ~NativeView() = default;
};

// A retained drawing node: what the desktop windows paint with cairo. Geometry is in
// points of the superlayer, origin top-left, y downwards; `position` is where the centre
// of the bounds goes, and the transform turns the layer about that centre.
class Layer {
public:
    std::shared_ptr<const RgbaImage> contents;
    ContentsGravity contentsGravity = ContentsGravity::resize;
    double boundsWidth = 0;
    double boundsHeight = 0;
    double positionX = 0;
    double positionY = 0;
    LayerTransform transform;
    // Pixels of `contents` per point; only `center` draws at the picture's own size.
    double contentsScale = 1;
    double opacity = 1;
    bool hidden = false;
    bool blackBackground = false;
    bool masksToBounds = false;
    std::vector<std::shared_ptr<Layer>> sublayers;
    // Shown at this layer's frame with its opacity while neither it nor a superlayer is hidden.
    std::shared_ptr<NativeView> nativeView;
    // `contents` as the window system holds it (a server-side picture), made by the first
    // paint on screen and used while `contents` stays the same picture: repaints then move no
    // pixels to the window system and keep no upload buffer.
    mutable std::shared_ptr<void> paintedContents;
    // For an owner that can make `contents` again (from the file it decoded them from): once
    // the window system holds the picture, the layer lets go of `contents` and paints the held
    // picture until new contents are set, so the pixels are kept once, on the server's side.
    bool contentsOnScreenOnly = false;
};

// Paints `layer` and its sublayers into `target` (premultiplied or straight alpha as the
// picture says), `scale` pixels per point; used by tests and captures.
void renderLayer(const Layer& layer, RgbaImage& target, double scale);

}  // namespace vorlith::platform
