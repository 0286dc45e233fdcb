// The drawing of one layer of `WESceneBackground` on the still canvas.
#include "core/still/StillFill.h"
#include "core/still/WEBitmap.h"
#include "core/still/WESceneBackground.h"
#include "core/still/WEScenePixels.h"
#include "core/still/WEStillCanvas.h"
#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// An effect without a mask gives a null pointer, so the shading code receives null for "no mask".
std::shared_ptr<const WEMask> decodedMask(const std::optional<WEStillEffect::Mask>& mask, WEScenePixels& pixels) {
    if (!mask) return nullptr;
    return pixels.mask(mask->path, *mask->data);
}

// Gives one entry for each effect, in the same order, so the size of the result is also the number
// of shading passes charged for in `draw`. An effect that isn't a tint must be an opacity, or
// `std::get` throws.
std::vector<WEShadeEffect> shadeEffects(const std::vector<WEStillEffect>& effects, WEScenePixels& pixels) {
    std::vector<WEShadeEffect> out;
    for (const auto& effect : effects) {
        if (const auto* tint = std::get_if<WEStillEffect::Tint>(&effect.kind)) {
            out.push_back({WEShadeEffect::Tint{tint->mode, tint->color, tint->alpha, decodedMask(tint->mask, pixels)}});
        } else {
            const auto& opacity = std::get<WEStillEffect::Opacity>(effect.kind);
            out.push_back({WEShadeEffect::Opacity{opacity.alpha, decodedMask(opacity.mask, pixels)}});
        }
    }
    return out;
}

void drawSolid(const WEStillLayer& layer, WEStillCanvas& canvas) {
    // An 8-bit canvas holds no colour beyond white, so brighter components saturate.
    const float alpha = std::clamp(layer.alpha, 0.0f, 1.0f);
    // Colour is multiplied by alpha and scaled to 0...255 but kept as float: a component of 0.5 at
    // alpha 0.5 becomes 63.75, beside an alpha of 127.5.
    StillPremultipliedColor color{};
    for (int k = 0; k < 3; ++k) {
        const float component = layer.color[static_cast<std::size_t>(k)];
        // Tested before the clamp, which would turn infinity into 1 and let NaN through.
        if (!std::isfinite(component)) throw WEFormatError("can't make the fill colour");
        color[static_cast<std::size_t>(k)] = std::clamp(component, 0.0f, 1.0f) * alpha * 255;
    }
    color[3] = alpha * 255;
    canvas.fill(layer.quad, layer.transform, color, layer.blend);
}

}  // namespace

void WESceneBackground::draw(const WEStillLayer& layer, WEStillCanvas& canvas, WEScenePixels& pixels) {
    const auto box = canvas.pixelBox(transformedBounds(layer.quad, layer.transform));
    // Charged before anything is decoded or drawn. The factors are widened first so that the
    // product is computed in 64 bits.
    pixels.spend(box ? static_cast<std::int64_t>(box->width) * static_cast<std::int64_t>(box->height) : 0);
    if (layer.isSolid()) {
        drawSolid(layer, canvas);
        return;
    }
    const auto* puppet = layer.puppet();
    const auto* image = layer.image();
    // With solids ruled out, a layer without a puppet must hold an image, which is dereferenced
    // here without a test.
    const std::string& path = puppet ? puppet->texturePath : image->texturePath;
    const WESceneBytes& bytes = puppet ? puppet->texture : image->texture;
    const auto texture = pixels.texture(path, *bytes);
    if (texture->isVideo()) throw WEFormatError(path + " is a video texture");
    const platform::RgbaImage& picture = texture->image();
    const auto effects = shadeEffects(layer.effects, pixels);

    // An image drawn unchanged costs only its box. Otherwise the whole picture is charged once per
    // effect, and at least once: 100 by 50 pixels with three effects cost 15000. A puppet is never
    // plain.
    const bool plain = image != nullptr && layer.color == WEColor{1, 1, 1} && layer.alpha >= 1 && effects.empty();
    if (!plain) {
        pixels.spend(picture.width() * picture.height() *
                     std::max<std::int64_t>(1, static_cast<std::int64_t>(effects.size())));
    }
    // May hold no bitmap, in which case the decoded picture itself is drawn below.
    auto shaded = WEBitmap::shaded(picture, layer.color, effects, layer.alpha);
    const auto spend = [&pixels](std::int64_t count) { pixels.spend(count); };
    if (puppet != nullptr) {
        // The mesh reads premultiplied texels; a picture that already is one is read in place.
        const bool premultiplied = picture.alpha() == platform::RgbaImage::Alpha::premultiplied;
        if (!shaded && !premultiplied) shaded = picture.premultiplied();
        canvas.drawMesh(*puppet->mesh, shaded ? *shaded : picture, layer.transform, layer.blend, spend);
        return;
    }
    const StillImageSource source = shaded ? StillImageSource::of(*shaded) : StillImageSource::of(picture);
    canvas.draw(source, layer.quad, layer.transform, layer.blend);
}

}  // namespace vorlith
