/*
 * Maps a material's optional blending text to one of three modes by comparing an ASCII-lowercased
 * copy, so "Additive" and "ADDITIVE" both give additive.
 */
#include "scene/WESceneBlend.h"

#include "platform/base/Text.h"

namespace vorlith {

WESceneBlend sceneBlend(std::optional<std::string_view> material) {
    if (!material) return WESceneBlend::opaque;
    const std::string lowered = platform::asciiLowercased(*material);
    if (lowered == "translucent") return WESceneBlend::translucent;
    if (lowered == "additive") return WESceneBlend::additive;
    return WESceneBlend::opaque;
}

}  // namespace vorlith
