#pragma once

#include "platform/gpu/Library.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// What a stage's program binds, read from its SPIR-V.
struct ShaderInterface {
    // Bindings of its descriptor set, sorted: buffers below 32, textures 32...62,
    // samplers 64...79.
    std::vector<std::uint32_t> bindings;
    // Input locations (vertex attributes) of a vertex program; output locations
    // (colour attachments) of a fragment program.
    std::vector<std::uint32_t> inputLocations;
    std::vector<std::uint32_t> outputLocations;
};

struct GlslEntry {
    EntryPoint entry;
    std::string text;
    std::vector<std::uint32_t> spirv;
    ShaderInterface interface;
};

inline constexpr std::uint32_t firstTextureBinding = 32;
inline constexpr std::uint32_t firstSamplerBinding = 64;
inline constexpr std::uint32_t bindingLimit = 80;

// Splits library text in the `#pragma vorlith` form (Device::makeLibrary) into its
// entries; throws LibraryError with the line of what is wrong.
std::vector<GlslEntry> splitGlslLibrary(std::string_view source);

// Compiles an entry's text to SPIR-V for Vulkan 1.1 and reads what it binds; throws
// LibraryError with the compiler's text, or when the program breaks the binding rules.
void compileGlslEntry(GlslEntry& entry);

// The bindings and locations a SPIR-V module declares; throws LibraryError for a module
// that is malformed or binds outside its stage's set and ranges.
ShaderInterface readShaderInterface(std::span<const std::uint32_t> spirv, ShaderStage stage);

}  // namespace vorlith::platform::gpu::vulkan
