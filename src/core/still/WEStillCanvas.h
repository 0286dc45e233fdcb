#pragma once

#include "core/still/StillFill.h"
#include "core/still/StillImageSource.h"
#include "core/still/StillRowBands.h"
#include "core/still/StillTransform.h"
#include "core/still/WESceneResult.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlith {

class StillCanvasView;
class WEPuppetMesh;

// The composite of one still: a premultiplied bitmap showing the scene rectangle
// `canvas` at a fixed number of pixels per scene unit. Layers are drawn or combined on it
// with Wallpaper Engine's blends, whole-canvas adjustments recolour it, and `finish`
// judges it and makes the still. Scene units and drawing coordinates both have y up. Pixel
// work runs in bands of rows side by side; the pixels are the same whatever the number of
// threads.
class WEStillCanvas {
public:
    struct Blend {
        enum class Kind { mode, normal, additive };
        Kind kind = Kind::normal;
        int mode = 0;  // the blend-mode number of `Kind::mode`

        static Blend normal() { return {Kind::normal, 0}; }
        static Blend additive() { return {Kind::additive, 0}; }
        static Blend number(int mode) { return {Kind::mode, mode}; }
        friend bool operator==(const Blend&, const Blend&) = default;
    };

    // Charged with a pixel count before work; may throw to stop it.
    using Spend = std::function<void(std::int64_t)>;

    // Throws the bitmap error of `WEBitmap` for a size it refuses.
    WEStillCanvas(const Rect& canvas, double scale, StillRowBands bands = StillRowBands());

    const Rect& canvas() const { return canvas_; }
    // The composite, premultiplied.
    platform::RgbaImage& bitmap() { return bitmap_; }
    const platform::RgbaImage& bitmap() const { return bitmap_; }
    // Scene units to drawing pixels: a scale and a translation, no flip.
    const StillTransform& toPixels() const { return toPixels_; }

    // The integral pixel box of a scene rectangle within the bitmap, or nothing.
    std::optional<Rect> pixelBox(const Rect& rect) const;

    // Draws a picture filling `quad` (local units) placed by `transform` (local to scene
    // units). Throws the bitmap error when a blend needs a bitmap it cannot make.
    void draw(const StillImageSource& image, const Rect& quad, const StillTransform& transform, Blend blend);

    // Fills `quad` (local units) placed by `transform` with a colour, as `draw` places a
    // picture.
    void fill(const Rect& quad, const StillTransform& transform, const StillPremultipliedColor& color, Blend blend);

    // Lays a premultiplied bitmap on the canvas at a pixel box (drawing coordinates) from
    // `pixelBox`.
    void combine(const platform::RgbaImage& source, const Rect& box, Blend blend);

    // Blends the whole canvas with itself under a blend mode by `amount`.
    void adjust(int mode, float amount);

    // Judges and flattens the composite. Afterwards the canvas is not drawn on again.
    WESceneResult finish();

    // Draws a textured triangle mesh with `texels` through `transform` (model to scene
    // units), charging every triangle's pixel box to `spend` first. What `spend` or the
    // bitmap throws ends the mesh and leaves the canvas unchanged.
    void drawMesh(const WEPuppetMesh& mesh, const platform::RgbaImage& texels, const StillTransform& transform,
                  Blend blend, const Spend& spend);

private:
    using Painter = std::function<void(const StillCanvasView& target, const StillTransform& toDevice)>;

    // Runs `paint` with the quad's local units mapped to drawing coordinates: on the canvas
    // for the normal blend, else on a bitmap of the quad's pixel box then combined.
    void paint(const Rect& quad, const StillTransform& transform, Blend blend, const Painter& paint);
    // Runs `work` on each band of the rows of `target`.
    void inBands(platform::RgbaImage& target, const std::function<void(const StillCanvasView&)>& work) const;

    Rect canvas_;
    platform::RgbaImage bitmap_;
    StillTransform toPixels_;
    StillRowBands bands_;
};

}  // namespace vorlith
