/*
 * Turns a material's blending text into a blend mode, and a blend mode into the colour attachment
 * a pipeline is built with. The functions hold no state.
 */
#include "scene/resources/WESceneBlend.h"

#include "platform/base/Text.h"

namespace vorlith {

std::string_view toString(WESceneBlend blend) {
    switch (blend) {
        case WESceneBlend::opaque: return "opaque";
        case WESceneBlend::overwrite: return "overwrite";
        case WESceneBlend::translucent: return "translucent";
        case WESceneBlend::additive: return "additive";
        case WESceneBlend::over: return "over";
        case WESceneBlend::sceneTranslucent: return "sceneTranslucent";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "invalid";
}

WESceneBlend sceneBlend(std::optional<std::string_view> material) {
    if (!material) return WESceneBlend::opaque;
    // Lowercasing lets "Additive" match; surrounding spaces are not trimmed, so " additive" falls
    // through to opaque.
    const std::string lowered = platform::asciiLowercased(*material);
    if (lowered == "translucent") return WESceneBlend::translucent;
    if (lowered == "additive") return WESceneBlend::additive;
    return WESceneBlend::opaque;
}

platform::gpu::ColorAttachmentDescriptor colorAttachment(WESceneBlend blend, platform::gpu::PixelFormat format) {
    using platform::gpu::BlendFactor;
    using platform::gpu::BlendFactors;
    using platform::gpu::ColorWriteMask;
    // One destination factor serves both colour and alpha; only the source factors can differ.
    const auto blended = [&](BlendFactor sourceRGB, BlendFactor sourceAlpha, BlendFactor destination) {
        return platform::gpu::colorAttachment(format, BlendFactors{sourceRGB, sourceAlpha, destination, destination});
    };
    switch (blend) {
        case WESceneBlend::opaque:
            return platform::gpu::colorAttachment(format, std::nullopt,
                                                  ColorWriteMask::red | ColorWriteMask::green | ColorWriteMask::blue);
        // Leaves the switch for the last return, which passes neither blend factors nor a write
        // mask.
        case WESceneBlend::overwrite: break;
        case WESceneBlend::translucent:
            return blended(BlendFactor::sourceAlpha, BlendFactor::sourceAlpha, BlendFactor::oneMinusSourceAlpha);
        case WESceneBlend::additive:
            return blended(BlendFactor::sourceAlpha, BlendFactor::sourceAlpha, BlendFactor::one);
        case WESceneBlend::over: return blended(BlendFactor::one, BlendFactor::one, BlendFactor::oneMinusSourceAlpha);
        // With source alpha 0.5 over target alpha 1, this gives 0.5 × 1 + 1 × 0.5 = 1, where
        // translucent gives 0.5 × 0.5 + 1 × 0.5 = 0.75.
        case WESceneBlend::sceneTranslucent:
            return blended(BlendFactor::sourceAlpha, BlendFactor::one, BlendFactor::oneMinusSourceAlpha);
    }
    return platform::gpu::colorAttachment(format);
}

}  // namespace vorlith
