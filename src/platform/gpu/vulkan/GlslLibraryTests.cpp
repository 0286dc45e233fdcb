/*
 * Drives the path from library text to checked interface with the real shader compiler and without
 * a Vulkan device. One test takes a library with both stages through splitting and compiling and
 * compares what each program binds. The other runs a table of broken libraries and looks for a
 * part of the expected message in each error.
 */
#include "platform/gpu/vulkan/GlslLibrary.h"

#include "platform/gpu/GpuError.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu::vulkan {
namespace {

// Splits, then compiles the entries in order, and gives the text of the first LibraryError. When
// nothing is thrown there is no message to find, so a case that expects one fails.
std::string errorOf(const std::string& source) {
    try {
        std::vector<GlslEntry> entries = splitGlslLibrary(source);
        for (GlslEntry& entry : entries) compileGlslEntry(entry);
    } catch (const LibraryError& error) {
        return error.what();
    }
    return "";
}

TEST(GlslLibrary, SplitsEntriesAndReadsWhatEachBinds) {
    std::vector<GlslEntry> entries = splitGlslLibrary(R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex quad_vertex
#version 450
layout(location = 0) in vec2 position;
layout(location = 3) in vec2 uv;
layout(set = 0, binding = 1, std430) readonly buffer Uniforms { mat4 transform; };
layout(location = 0) out vec2 outUv;
void main() { gl_Position = transform * vec4(position, 0.0, 1.0); outUv = uv; }
#pragma vorlith entry fragment quad_fragment
#version 450
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 0, std430) readonly buffer Tint { vec4 tint; };
layout(set = 1, binding = 33) uniform texture2D mask;
layout(set = 1, binding = 65) uniform sampler smp;
layout(location = 0) out vec4 colour;
void main() { colour = tint * texture(sampler2D(mask, smp), uv); }
)");
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].entry, (EntryPoint{"quad_vertex", ShaderStage::vertex}));
    EXPECT_EQ(entries[1].entry, (EntryPoint{"quad_fragment", ShaderStage::fragment}));
    // Splitting leaves interface empty, so this has to come before the bindings are compared.
    for (GlslEntry& entry : entries) compileGlslEntry(entry);
    EXPECT_EQ(entries[0].interface.bindings, (std::vector<std::uint32_t>{1}));
    // The attributes are at 0 and 3, which makes two locations; the list is unsorted, and the
    // count holds in whatever order they come.
    EXPECT_EQ(entries[0].interface.inputLocations.size(), 2u);
    // Buffer 0, texture 33 - 32 = 1 and sampler 65 - 64 = 1, in one sorted list.
    EXPECT_EQ(entries[1].interface.bindings, (std::vector<std::uint32_t>{0, 33, 65}));
    EXPECT_EQ(entries[1].interface.outputLocations, (std::vector<std::uint32_t>{0}));
}

TEST(GlslLibrary, RefusesLibrariesOutsideItsFormAndBindingRules) {
    // The start most cases share: a fragment entry named f, whose resources must be in set 1. A
    // case that adds its own code therefore breaks just the rule it is named after.
    const std::string head = "#pragma vorlith library glsl450\n#pragma vorlith entry fragment f\n#version 450\n";
    const std::string out = "layout(location = 0) out vec4 c;\n";
    const struct {
        const char* name;
        std::string source;
        // A part of the message is enough, so a case does not depend on the full wording.
        const char* error;
    } cases[] = {
        {"no library line", "#version 450\nvoid main() {}\n", "library:1: error: a library starts with"},
        {"unknown stage", "#pragma vorlith library glsl450\n#pragma vorlith entry compute k\n",
         "library:2: error: an entry is 'vertex' or 'fragment'"},
        {"bad name", "#pragma vorlith library glsl450\n#pragma vorlith entry vertex 9lives\n", "is not an entry name"},
        {"duplicate entry", head + "void main() {}\n#pragma vorlith entry vertex f\n", "redefinition of 'f'"},
        {"text before the entries", "#pragma vorlith library glsl450\nint x;\n", "text before the first entry"},
        {"does not compile", head + "void main() { undeclared = 1; }\n", "undeclared"},
        {"includes a file", head + "#extension GL_GOOGLE_include_directive : require\n#include \"/etc/passwd\"\n",
         "error"},
        {"binds the vertex set",
         head + out +
             "layout(set = 0, binding = 0, std430) readonly buffer B { vec4 v; };\n"
             "void main() { c = v; }\n",
         "binds set 0; its resources are in set 1"},
        {"a buffer at a texture binding",
         head + out +
             "layout(set = 1, binding = 40, std430) readonly buffer B { vec4 v; };\n"
             "void main() { c = v; }\n",
         "binding 40 of the fragment program is not"},
        {"a uniform block",
         head + out + "layout(set = 1, binding = 0) uniform U { vec4 v; };\nvoid main() { c = v; }\n",
         "binding 0 of the fragment program is not"},
        {"a combined sampler",
         head + out +
             "layout(set = 1, binding = 32) uniform sampler2D s;\n"
             "void main() { c = texture(s, vec2(0.0)); }\n",
         "binding 32 of the fragment program is not"},
        {"push constants", head + out + "layout(push_constant) uniform P { vec4 v; };\nvoid main() { c = v; }\n",
         "push constants"},
        {"a storage image",
         head + out +
             "layout(set = 1, binding = 32, rgba8) uniform image2D i;\n"
             "void main() { imageStore(i, ivec2(0), vec4(1.0)); c = vec4(0.0); }\n",
         "binding 32 of the fragment program is not"},
    };
    for (const auto& c : cases) {
        // The text after << is evaluated only when the check fails, so a passing case is compiled
        // once.
        EXPECT_NE(errorOf(c.source).find(c.error), std::string::npos) << c.name << ": " << errorOf(c.source);
    }
    // 5 << 20 is 5242880 spaces, above the limit of 4194304. The size is tested before the first
    // line, so the error is about size and not about the missing library line.
    EXPECT_NE(errorOf(std::string(5u << 20, ' ')).find("larger than 4 MiB"), std::string::npos);
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
