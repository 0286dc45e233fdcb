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

std::string mslBracketedSize(std::string_view size) {
    return "[" + std::string(platform::trimmed(size, platform::kSpacesAndTabs)) + "]";
}

}  // namespace vorlith
