/*
 * Checks scanEntryPoints on well-formed text, which must yield its entry functions in source
 * order, and on malformed text, which must throw a LibraryError with the expected wording.
 */
#include "platform/gpu/GpuError.h"
#include "platform/gpu/Library.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu {
namespace {

TEST(LibraryScanner, FindsFileScopeEntryFunctionsOnly) {
    // The stage words in the two comments and in the string literal are decoys, and helper() shows
    // that a stage does not stick to the function after it.
    const std::string source = R"(
#include <metal_stdlib>
using namespace metal;
struct PresentVertex { float4 position [[position]]; };
// vertex not_me(
/* fragment nor_me( */
vertex PresentVertex present_vertex(uint vid [[vertex_id]]) { PresentVertex v; return v; }
fragment float4 present_fragment(PresentVertex in [[stage_in]], constant uint& flags [[buffer(0)]]) {
    const char* s = "fragment x(";
    return float4(1);
}
float helper(float x) { return x; }
)";
    const std::vector<EntryPoint> expected = {{"present_vertex", ShaderStage::vertex},
                                              {"present_fragment", ShaderStage::fragment}};
    EXPECT_EQ(scanEntryPoints(source), expected);
}

TEST(LibraryScanner, RejectsBrokenSourceWithLineAndColumn) {
    struct Case {
        const char* source;
        // A part of the expected message. The first two cases also pin the position: the brace in
        // "vertex float4 f() {" is the 19th character.
        const char* fragment;
    };
    const Case cases[] = {
        {"vertex float4 f() {\n", "program_source:1:19: error: '{' is never closed"},
        {"float f() { return 1; }}", "program_source:1:24: error: unexpected '}'"},
        {"/* never ends", "unterminated comment"},
        {"float f() { \"abc }", "unterminated literal"},
        {"vertex float4 f() {}\nvertex float4 f() {}", "redefinition of 'f'"},
        {"float f() { return (1]; }", "unexpected ']'"},
    };
    for (const Case& c : cases) {
        try {
            (void)scanEntryPoints(c.source);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.source;
        } catch (const LibraryError& error) {
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        }
    }
    // Far past the limit of 256, so the scanner gives up at the 257th bracket.
    EXPECT_THROW((void)scanEntryPoints(std::string(10000, '(')), LibraryError);
}

}  // namespace
}  // namespace vorlith::platform::gpu
