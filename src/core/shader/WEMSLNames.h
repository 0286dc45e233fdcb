#pragma once

#include "core/shader/WEShaderTextureKind.h"

#include <string>
#include <string_view>

namespace vorlith {

// Metal's texture type for a sampler kind: "texture2d<float>", "depth2d<float>", …
std::string_view mslTextureType(WEShaderTextureKind kind);

// The prelude's record that pairs a texture with its sampler: "we_sampler2D", …
std::string_view mslSamplerRecord(WEShaderTextureKind kind);

// `text` without leading and trailing blanks and tabs, for sizes written into brackets.
std::string trimmedBlanks(const std::string& text);

}  // namespace vorlith
