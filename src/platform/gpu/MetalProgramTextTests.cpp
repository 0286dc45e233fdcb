/*
 * These tests fix the text that the Metal source rewriter produces and the reasons the entry
 * wrappers record for functions they cannot run. Expected rewrites are compared as whole strings,
 * so a change in spacing alone makes a case fail. The wrapper test runs a chain: source into
 * MetalTokens, tokens into MetalInterface::scan, and the scan result into EntryWrappers::write.
 */
#include "platform/gpu/MetalProgramText.h"

#include "platform/gpu/EntryWrapperWriter.h"
#include "platform/gpu/GpuError.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu {
namespace {

TEST(MetalProgramText, EveryLoopPollsTheTimeLimit) {
    // The condition goes in parentheses after the tick call so that its own operators cannot
    // regroup with the &&. An empty for condition becomes the tick call alone, and the semicolon
    // inside f(a; b) does not end the for initialiser.
    struct Case {
        const char* source;
        const char* guarded;
    } cases[] = {
        {"while (a < b(c)) x++;", "while (vorlith_tick() && (a < b(c))) x++;"},
        {"do { x++; } while (x < 3);", "do { x++; } while (vorlith_tick() && (x < 3));"},
        {"for (int i = 0; i < n; i++) {}", "for (int i = 0; vorlith_tick() && ( i < n); i++) {}"},
        {"for (;;) {}", "for (; vorlith_tick();) {}"},
        {"for (int i = f(a; b); i < 2;) {}", "for (int i = f(a; b); vorlith_tick() && ( i < 2);) {}"},
        {"for (float x : xs) {}", "for (float x : xs) {}"},
        // Line splices go before anything is read.
        {"whi\\\nle (x) {}", "while (vorlith_tick() && (x)) {}"},
    };
    // The names the loops use, declared as a program must.
    const std::string before =
        "int a; int b(int y); int c; int x; int n; float xs[2]; int f(int y, int z);\nvoid g() { ";
    // The same prefix and closing brace stand on both sides, so each case also shows that the text
    // around the loop comes through unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(MetalProgramText::guarded(before + c.source + " }"), before + c.guarded + " }") << c.source;
    }
}

TEST(MetalProgramText, AcceptsWhatMetalProgramsWrite) {
    const char* source = R"(#include <metal_stdlib>
using namespace metal;
#define TWICE(x) ((x) * 2)
struct S { float4 position [[position]]; float2 uv [[user(locn0)]]; int id [[flat]]; };
template<typename A, typename B> auto mul(A a, B b) -> decltype(b * a) { return b * a; }
float sum(thread float (&values)[4], thread float& out) { out = values[0] * values[1]; return -out * 2.0; }
vertex S v(constant float4x4& m [[buffer(1)]], uint vid [[vertex_id]]) { S s; s.position = m * float4(1) * TWICE(2); return s; }
)";
    EXPECT_NO_THROW((void)MetalProgramText::guarded(source));
}

// The integers 0 and 1 keep their spelling, while 1.5 gains an f and 2.h becomes metal::half(2.f).
// After a dot, float2(1) is left alone.
TEST(MetalProgramText, PrepassConvertsConstructorsAndLiterals) {
    EXPECT_EQ(MetalProgramText::prepass("float4 c = float4(v.xy, 0, 1.5) * 2.h + 1e-3;"),
              "float4 c = _we_make<float4>(v.xy, 0, 1.5f) * metal::half(2.f) + 1e-3f;");
    EXPECT_EQ(MetalProgramText::prepass("x.float2(1)"), "x.float2(1)");
}

TEST(EntryWrappers, NameWhatTheDeviceCannotRun) {
    const MetalTokens tokens(R"(
struct In { float4 p [[attribute(0)]]; };
struct Out { float4 p; };
vertex Out no_position(In in [[stage_in]]) { return Out{}; }
vertex float4 unknown_input(float4 x [[stage_in]], uint s [[sample_id]]) { return x; }
fragment float4 fine(float4 p [[position]], bool front [[front_facing]]) { return p; }
)");
    const EntryWrappers wrappers = EntryWrappers::write(MetalInterface::scan(tokens));
    EXPECT_EQ(wrappers.unsupported.at("no_position"), "the output of vertex function no_position has no [[position]]");
    EXPECT_EQ(wrappers.unsupported.at("unknown_input"), "structure float4 is not declared at file scope");
    EXPECT_FALSE(wrappers.unsupported.contains("fine"));
    EXPECT_NE(wrappers.text.find("vorlith_fragments__fine"), std::string::npos);
}

}  // namespace
}  // namespace vorlith::platform::gpu
