/*
 * Checks the loop pass from two sides. Small GLSL fragment programs go through the library's
 * compile step, and the resulting words are counted by opcode and run through the SPIR-V
 * validator; hand-written word lists go straight to boundLoops and must be refused. No program is
 * run, so the tests cover the shape of the output and not how many iterations a loop gets.
 */
#include "platform/gpu/vulkan/SpirvLoopBound.h"

#include "platform/gpu/vulkan/GlslLibrary.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <string>

namespace vorlith::platform::gpu::vulkan {
namespace {

// A fragment program of the given body compiled (and so bounded) as a library entry.
std::vector<std::uint32_t> compiledFragment(const std::string& body) {
    GlslEntry entry;
    entry.entry = {"f", ShaderStage::fragment};
    entry.text =
        "#version 450\nlayout(set = 1, binding = 0, std430) readonly buffer K { vec4 k; };\n"
        "layout(location = 0) out vec4 result;\nvoid main() {\n" +
        body + "\n}\n";
    compileGlslEntry(entry);
    return entry.spirv;
}

std::string validationOf(const std::vector<std::uint32_t>& spirv) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        messages += message;
        messages += "\n";
    });
    // The text doubles as the verdict: a rejection without any message still yields "invalid", so
    // comparing with "" is enough.
    return tools.Validate(spirv) ? "" : messages.empty() ? "invalid" : messages;
}

// Steps by the length in each instruction's high half, so an operand that happens to equal the
// opcode is not counted. A zero length would never advance, so the module must be well formed.
std::size_t countOf(const std::vector<std::uint32_t>& spirv, std::uint32_t opcode) {
    std::size_t found = 0;
    for (std::size_t at = 5; at < spirv.size(); at += spirv[at] >> 16) found += (spirv[at] & 0xFFFF) == opcode;
    return found;
}

TEST(SpirvLoopBound, EveryShapeOfLoopIsCountedAndStaysValid) {
    constexpr std::uint32_t opLoopMerge = 246;
    // The integer loops compare signed ints, which compile to a different opcode, so they add
    // nothing to this count.
    constexpr std::uint32_t opULessThan = 176;
    struct Case {
        const char* name;
        const char* body;
        std::size_t loops;
    } cases[] = {
        {"no loop", "result = k;", 0},
        {"while", "float x = 0.0; while (k.x >= 0.0) { x += 1.0; } result = vec4(x);", 1},
        {"for without a condition", "float x = 0.0; for (;;) { x += 1.0; if (x > k.y) break; } result = vec4(x);", 1},
        {"for with continue",
         "float x = 0.0; for (int i = 0; i < 8; ++i) { if (i == 2) continue; x += 1.0; }"
         " result = vec4(x);",
         1},
        {"do-while", "float x = 0.0; do { x += 1.0; } while (x < k.z); result = vec4(x);", 1},
        {"a short-circuit condition",
         "float x = 0.0; while (x < k.x && k.y > 0.0 || k.z > 1.0) { x += 1.0; } result = vec4(x);", 1},
        {"nested",
         "float x = 0.0; for (int i = 0; i < 4; ++i) { while (x < k.w) { x += 1.0; } do { x -= 0.5; }"
         " while (x > k.x); } result = vec4(x);",
         3},
        {"a loop of one statement", "float x = 0.0; while (k.x >= 0.0) x += 1.0; result = vec4(x);", 1},
        {"an empty loop", "for (;;) {} result = k;", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> spirv;
        // A failed compile ends the test here, since the counts below would otherwise run on an
        // empty module.
        ASSERT_NO_THROW(spirv = compiledFragment(c.body)) << c.name;
        EXPECT_EQ(countOf(spirv, opLoopMerge), c.loops) << c.name;
        // One comparison with the limit per loop header (the bodies compare floats only).
        EXPECT_EQ(countOf(spirv, opULessThan), c.loops) << c.name;
        EXPECT_EQ(validationOf(spirv), "") << c.name;
    }
}

TEST(SpirvLoopBound, RefusesWhatIsNoModule) {
    // The first two fall short of the five header words; the third is long enough but has another
    // magic number. The nine-word instruction starts at word 5 of 6, and 5 + 9 is past the end.
    const std::vector<std::uint32_t> cases[] = {
        {},
        {0x07230203, 0x00010300, 0, 10},
        {0x12345678, 0x00010300, 0, 10, 0},
        // An instruction claiming more words than the module has.
        {0x07230203, 0x00010300, 0, 10, 0, (9u << 16) | 17u},
        // An instruction of no words.
        {0x07230203, 0x00010300, 0, 10, 0, 0},
    };
    for (const auto& spirv : cases) EXPECT_THROW((void)boundLoops(spirv), LibraryError);
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
