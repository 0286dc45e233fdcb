#pragma once

#include "core/shader/WEShaderTextureKind.h"

#include <string>
#include <string_view>

namespace vorlith {

// Metal's texture type for a sampler kind: "texture2d<float>", "depth2d<float>", …
std::string_view mslTextureType(WEShaderTextureKind kind);

// The prelude's record that pairs a texture with its sampler: "we_sampler2D", …
std::string_view mslSamplerRecord(WEShaderTextureKind kind);

// An array size in brackets, "[4]", without the blanks and tabs around the size.
std::string mslBracketedSize(std::string_view size);

}  // namespace vorlith
