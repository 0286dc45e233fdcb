#pragma once

#include "core/shader/WEShaderTextureKind.h"

#include <string>
#include <string_view>

namespace vorlith {

// Metal's texture type for a sampler kind: "texture2d<float>", "depth2d<float>", …
std::string_view mslTextureType(WEShaderTextureKind kind);

// The prelude's record that pairs a texture with its sampler: "we_sampler2D", …
std::string_view mslSamplerRecord(WEShaderTextureKind kind);

// GLSL's combined sampler of a kind ("sampler2D", "sampler2DShadow", ...), its texture
// type ("texture2D", ...) and its sampler state's type ("sampler", "samplerShadow").
std::string_view glslCombinedSampler(WEShaderTextureKind kind);
std::string_view glslTextureType(WEShaderTextureKind kind);
std::string_view glslSamplerState(WEShaderTextureKind kind);

}  // namespace vorlith
