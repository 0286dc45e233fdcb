#pragma once

#include "core/still/WEBlendMode.h"
#include "core/still/WEShadeEffect.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlith {

// The bitmaps of the still renderer: `RgbaImage`s with premultiplied alpha, made under the
// renderer's rules and errors. They are drawn on through `StillCanvasView` and read through
// `StillImageSource`; a new bitmap is fully transparent.
struct WEBitmap {
    // A transparent bitmap. Throws `WEFormatError` "can't make a W×H bitmap" for a size
    // that `allowsSize` refuses.
    static platform::RgbaImage make(std::int64_t width, std::int64_t height);

    // Whether `RgbaImage::storageSize` takes the size.
    static bool allowsSize(std::int64_t width, std::int64_t height);

    // The picture with the layer colour, the effects and the layer alpha applied, or
    // nothing when the colour is white, the alpha at least 1 and there are no effects.
    static std::optional<platform::RgbaImage> shaded(const platform::RgbaImage& image, const WEColor& color,
                                                     const std::vector<WEShadeEffect>& effects, float alpha);
};

}  // namespace vorlith
