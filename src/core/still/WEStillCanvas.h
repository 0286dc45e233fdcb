#pragma once

#include "core/still/StillImageSource.h"
#include "core/still/StillRect.h"
#include "core/still/StillTransform.h"
#include "core/still/WESceneResult.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlith {

class WEPuppetMesh;

// The composite of one still: a premultiplied bitmap showing the scene rectangle
// `canvas` at a fixed number of pixels per scene unit. Layers are drawn or combined on it
// with Wallpaper Engine's blends, whole-canvas adjustments recolour it, and `finish`
// judges it and makes the still. Scene units and drawing coordinates both have y up.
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
    WEStillCanvas(const StillRect& canvas, double scale);

    const StillRect& canvas() const { return canvas_; }
    // The composite, premultiplied.
    platform::RgbaImage& bitmap() { return bitmap_; }
    const platform::RgbaImage& bitmap() const { return bitmap_; }
    // Scene units to drawing pixels: a scale and a translation, no flip.
    const StillTransform& toPixels() const { return toPixels_; }

    // The integral pixel box of a scene rectangle within the bitmap, or nothing.
    std::optional<StillRect> pixelBox(const StillRect& rect) const;

    // Draws a picture filling `quad` (local units) placed by `transform` (local to scene
    // units). Throws the bitmap error when a blend needs a bitmap it cannot make.
    void draw(const StillImageSource& image, const StillRect& quad, const StillTransform& transform, Blend blend);

    // Lays a premultiplied bitmap on the canvas at a pixel box (drawing coordinates) from
    // `pixelBox`.
    void combine(const platform::RgbaImage& source, const StillRect& box, Blend blend);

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
    StillRect canvas_;
    platform::RgbaImage bitmap_;
    StillTransform toPixels_;
};

}  // namespace vorlith
