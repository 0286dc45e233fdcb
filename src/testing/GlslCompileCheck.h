#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::testing {

// Compiles GLSL 4.50 for Vulkan to SPIR-V with shaderc (glslang), as a Vulkan device
// would: a check that the translator's GLSL libraries are well-formed.
class GlslCompileCheck {
public:
    enum class Stage { vertex, fragment };

    struct Entry {
        Stage stage = Stage::vertex;
        std::string name;
        std::string source;  // from #version to the next entry
    };

    struct Result {
        bool ok = false;
        std::string diagnostics;                        // what the compiler said, naming the entry, on failure
        std::vector<std::vector<std::uint32_t>> spirv;  // one module per entry
    };

    static Result compile(std::string_view source, Stage stage, const std::string& name = "shader");

    // Splits a library (`#pragma vorlith library glsl450`, then entries) into its entries;
    // empty when its first line is not the library line.
    static std::vector<Entry> entries(std::string_view library);
    // Every entry of the library compiled; fails on a library without entries.
    static Result checkLibrary(std::string_view library);
};

}  // namespace vorlith::testing
