#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// Texture slots a program can bind: 0 to 15, each with its sampler at the same index.
inline constexpr std::int64_t weTextureSlotCount = 16;

// The slot a sampler name fixes: "g_Texture" and the canonical decimal form of 0 to 31
// (no sign, no leading zero). Names above 15 are slot names that can never be bound.
std::optional<std::int64_t> textureIndex(std::string_view name);

// The message for a sampler whose slot lies beyond the last one.
std::string textureSlotMessage(std::string_view samplerName);

}  // namespace vorlith
