/*
 * Translates a texture kind into the type names that the Metal and GLSL back ends write. The
 * functions are independent and return views of string literals, which stay valid for the whole
 * run. Their switches have no default, so compilers can warn when a new kind is not handled, and
 * the return after each switch covers values outside the enumeration.
 */
#include "core/shader/WEMSLNames.h"

#include "platform/base/Text.h"

namespace vorlith {

std::string_view mslTextureType(WEShaderTextureKind kind) {
    switch (kind) {
        case WEShaderTextureKind::texture2D: return "texture2d<float>";
        case WEShaderTextureKind::depth2D: return "depth2d<float>";
        case WEShaderTextureKind::texture3D: return "texture3d<float>";
        case WEShaderTextureKind::textureCube: return "texturecube<float>";
    }
    return "texture2d<float>";
}

std::string_view mslSamplerRecord(WEShaderTextureKind kind) {
    switch (kind) {
        case WEShaderTextureKind::texture2D: return "we_sampler2D";
        case WEShaderTextureKind::depth2D: return "we_sampler2DComparison";
        case WEShaderTextureKind::texture3D: return "we_sampler3D";
        case WEShaderTextureKind::textureCube: return "we_samplerCube";
    }
    return "we_sampler2D";
}

std::string_view glslCombinedSampler(WEShaderTextureKind kind) {
    switch (kind) {
        case WEShaderTextureKind::texture2D: return "sampler2D";
        case WEShaderTextureKind::depth2D: return "sampler2DShadow";
        case WEShaderTextureKind::texture3D: return "sampler3D";
        case WEShaderTextureKind::textureCube: return "samplerCube";
    }
    return "sampler2D";
}

// Depth textures share the plain 2D type, since with separate textures and samplers GLSL puts the
// comparison in the sampler, which glslSamplerState() names samplerShadow.
std::string_view glslTextureType(WEShaderTextureKind kind) {
    switch (kind) {
        case WEShaderTextureKind::texture2D:
        case WEShaderTextureKind::depth2D: return "texture2D";
        case WEShaderTextureKind::texture3D: return "texture3D";
        case WEShaderTextureKind::textureCube: return "textureCube";
    }
    return "texture2D";
}

std::string_view glslSamplerState(WEShaderTextureKind kind) {
    return kind == WEShaderTextureKind::depth2D ? "samplerShadow" : "sampler";
}

}  // namespace vorlith
