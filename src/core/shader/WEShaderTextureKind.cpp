/*
 * Converts between three vocabularies: the sampler type names of a shader, the texture kinds, and
 * the kinds' own text. Two sampler names may share a kind, so the sampler name cannot be recovered
 * from it; toString and textureKindFromString are the pair that round-trips.
 */
#include "core/shader/WEShaderTextureKind.h"

#include <array>
#include <utility>

namespace vorlith {

std::optional<WEShaderTextureKind> parseTextureKind(std::string_view samplerTypeName) {
    static constexpr std::array<std::pair<std::string_view, WEShaderTextureKind>, 6> samplers{{
        {"sampler2D", WEShaderTextureKind::texture2D},
        {"sampler2DBackBuffer", WEShaderTextureKind::texture2D},
        {"sampler2DComparison", WEShaderTextureKind::depth2D},
        {"sampler2DShadow", WEShaderTextureKind::depth2D},
        {"sampler3D", WEShaderTextureKind::texture3D},
        {"samplerCube", WEShaderTextureKind::textureCube},
    }};
    // The whole name must match, so sampler2D is never taken for the start of sampler2DShadow.
    for (const auto& [name, kind] : samplers) {
        if (name == samplerTypeName) return kind;
    }
    return std::nullopt;
}

std::string_view toString(WEShaderTextureKind kind) {
    switch (kind) {
        case WEShaderTextureKind::texture2D: return "texture2D";
        case WEShaderTextureKind::depth2D: return "depth2D";
        case WEShaderTextureKind::texture3D: return "texture3D";
        case WEShaderTextureKind::textureCube: return "textureCube";
    }
    return "texture2D";
}

std::optional<WEShaderTextureKind> textureKindFromString(std::string_view rawValue) {
    // A kind added to the enum must be listed here too, or its text would not be read back.
    for (const auto kind : {WEShaderTextureKind::texture2D, WEShaderTextureKind::depth2D,
                            WEShaderTextureKind::texture3D, WEShaderTextureKind::textureCube}) {
        if (toString(kind) == rawValue) return kind;
    }
    return std::nullopt;
}

}  // namespace vorlith
