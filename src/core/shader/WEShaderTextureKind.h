#pragma once

#include <optional>
#include <string_view>

namespace vorlith {

// The kind of texture a sampler type name stands for.
enum class WEShaderTextureKind { texture2D, depth2D, texture3D, textureCube };

// The kind of a sampler type name such as sampler2D; case-sensitive, absent for others.
std::optional<WEShaderTextureKind> parseTextureKind(std::string_view samplerTypeName);

std::string_view toString(WEShaderTextureKind kind);
std::optional<WEShaderTextureKind> textureKindFromString(std::string_view rawValue);

}  // namespace vorlith
