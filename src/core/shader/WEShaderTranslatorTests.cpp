/*
 * Runs the translator over shader pairs from the testdata folder and over short inline shaders,
 * then compares the generated text, the reflection and the error messages with what is expected.
 * Generated Metal is also compiled, with assertions that tie the compiler's layout to the
 * reflected one. The prelude tests at the end go further and run its helper functions on the CPU.
 */
#include "core/shader/WEShaderTranslator.h"

#include "core/shader/WEMSLPrelude.h"
#include "core/shader/WEReservedWords.h"
#include "core/shader/WEShaderTestSupport.h"
#include "core/shader/WETranslatorPool.h"
#include "testing/MetalCompileCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::MetalCompileCheck;

// Without the variable the path is relative to the working directory, so the tests then have to
// run from the source root.
std::filesystem::path testdata() {
    const char* root = std::getenv("VORLITH_TEST_SOURCE_DIR");
    const std::filesystem::path source = root != nullptr ? root : ".";
    return source / "src/core/shader/testdata";
}

// Has the shape of a TextSource, so the tests also pass it as the include callback: an #include in
// a fixture names a file in the same folder.
std::optional<std::string> readTestFile(const std::string& name) {
    std::ifstream stream(testdata() / name, std::ios::binary);
    if (!stream) return std::nullopt;
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// No requirement callback is passed, so a required name is looked up in the built-in fallbacks.
WEShaderProgram translateFixture(const std::string& name, const std::map<std::string, std::int64_t>& combos = {}) {
    return WEShaderTranslator::translate(*readTestFile(name + ".vert"), *readTestFile(name + ".frag"), combos,
                                         readTestFile);
}

// The program with compile-time checks that the uniform block is laid out as reflected.
std::string withLayoutAssertions(const WEShaderProgram& program) {
    std::string text = program.msl;
    // A uniform reflected at offset 16 adds an assertion that its member of WEUniforms lies at 16,
    // so a wrong offset becomes a compile error. The member is looked up by its Metal name, which
    // may differ from the shader's; the message keeps the shader's own.
    for (const auto& uniform : program.uniforms) {
        text += "static_assert(__builtin_offsetof(WEUniforms, " + weMetalName(uniform.name) +
                ") == " + std::to_string(uniform.offset) + ", \"offset of " + uniform.name + "\");\n";
    }
    // Skipped without uniforms, so that the added text does not name WEUniforms when there is
    // nothing to lay out.
    if (!program.uniforms.empty()) {
        text +=
            "static_assert(sizeof(WEUniforms) == " + std::to_string(program.uniformBufferSize) + ", \"block size\");\n";
    }
    return text;
}

class FixturePairs : public ::testing::TestWithParam<const char*> {};

TEST_P(FixturePairs, TranslateAndCompileWithReflectedLayout) {
    WEShaderProgram program;
    // A translation error is turned into text first, so a failing fixture shows its message. The
    // assertion below then stops the test before an empty program reaches the compiler.
    const std::string error = errorOf([&] { program = translateFixture(GetParam()); });
    ASSERT_EQ(error, "(no error)");
    EXPECT_TRUE(program.msl.starts_with("#include <metal_stdlib>\n"));
    const auto result = MetalCompileCheck::check(withLayoutAssertions(program));
    // The streamed part is evaluated only on failure, so a passing fixture does not pay for the
    // prepass.
    EXPECT_TRUE(result.ok) << result.diagnostics << "\n" << MetalCompileCheck::prepass(program.msl);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixturePairs,
                         ::testing::Values("basic", "bones", "combos", "arrays", "integers", "discard", "structs",
                                           "reserved", "lighting", "texload", "loops"));

TEST(WEShaderTranslator, FixtureReflection) {
    const WEShaderProgram basic = translateFixture("basic");
    EXPECT_EQ(basic.defines.at("BLUR"), 1);
    EXPECT_EQ(basic.defines.at("HLSL"), 1);
    ASSERT_EQ(basic.uniforms.size(), 5U);
    EXPECT_EQ(basic.uniforms[0].stages, WEShaderProgram::Stages::vertex());
    EXPECT_EQ(basic.uniforms[1].stages, WEShaderProgram::Stages::fragment());
    EXPECT_EQ(basic.uniforms[4].type, "uint");  // a bool uniform
    EXPECT_EQ(basic.uniforms[2].annotationJSON, R"({"material":"alpha","default":1})");
    EXPECT_EQ(basic.vertexStride, 20);
    ASSERT_EQ(basic.textures.size(), 1U);
    // The mix call is present while BLUR is 1 and gone once the caller sets it to 0. Together the
    // two searches show that a combo selects code and is not merely recorded among the defines.
    EXPECT_NE(basic.msl.find("mix(color.rgb"), std::string::npos);

    // A caller's combo key is upper-cased and overrides the declared default.
    const WEShaderProgram plain = translateFixture("basic", {{"blur", 0}});
    EXPECT_EQ(plain.defines.at("BLUR"), 0);
    EXPECT_EQ(plain.msl.find("mix(color.rgb"), std::string::npos);

    const WEShaderProgram combos = translateFixture("combos");
    EXPECT_EQ(combos.defines.at("GLOW"), 0);  // [COMBO_OFF] still defines its default
    ASSERT_EQ(combos.textures.size(), 2U);    // MASK is 0: g_Texture1 is not used
    EXPECT_EQ(combos.textures[1].name, "g_Mask");
    EXPECT_EQ(combos.textures[1].index, 1);

    // The zero vector is the body of the fallback for LightingV1, used because the fixture helper
    // supplies no requirement.
    const WEShaderProgram lighting = translateFixture("lighting");
    EXPECT_NE(lighting.msl.find("return vec3(0.0, 0.0, 0.0);"), std::string::npos);
}

TEST(WEShaderTranslator, MendedFaults) {
    // "2f" is written as a valid Metal literal.
    const WEShaderProgram reserved = translateFixture("reserved");
    // The name gains a suffix as well, because fragment is a keyword in Metal.
    EXPECT_NE(reserved.msl.find("float fragment_we = 2.0f;"), std::string::npos);
    // A global named level does not hide the level of the vertex sampling members.
    EXPECT_NE(reserved.msl.find("metal::level(0.0)"), std::string::npos);
    // device is a Metal keyword, so the generated text says device_we, while the reflection keeps
    // the shader's name. Code that sets uniforms by name must use the reflected one.
    EXPECT_NE(reserved.msl.find("constant float& device_we;"), std::string::npos);
    EXPECT_EQ(reserved.uniforms[0].name, "device");
    // A vec3 first output becomes a float4 by conversion.
    const WEShaderProgram loops = translateFixture("loops");
    EXPECT_NE(loops.msl.find("return float4(_we_s.o_Color, float(0));"), std::string::npos);
}

// Compares whole programs, text and reflection alike, so the detour over the pool thread must not
// change the result.
TEST(WEShaderTranslator, BothEntryPointsGiveEqualPrograms) {
    const auto vertex = *readTestFile("bones.vert");
    const auto fragment = *readTestFile("bones.frag");
    EXPECT_EQ(WEShaderTranslator::translate(vertex, fragment, {}, readTestFile),
              WEShaderTranslator::translateOnThisThread(vertex, fragment, {}, readTestFile));
}

TEST(WEShaderTranslator, ErrorOrderAndRefusals) {
    const std::string goodVertex = "attribute vec3 a; void main() { gl_Position = vec4(a, 1.0); }";
    const std::string goodFragment = "void main() { gl_FragColor = vec4(1.0); }";
    // Finds nothing, so each #include in these shaders fails with its own message.
    const auto include = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    const auto translate = [&](const std::string& vertex, const std::string& fragment) {
        return errorOf([&] { (void)WEShaderTranslator::translate(vertex, fragment, {}, include); });
    };
    // Preprocessing of both stages comes before parsing of either.
    EXPECT_EQ(translate("void main( {", "#include \"x\""), "#include \"x\": file not found");
    // With both stages failing in the same step, the vertex shader's error is the one reported.
    EXPECT_EQ(translate("#include \"v\"", "#include \"x\""), "#include \"v\": file not found");
    EXPECT_EQ(translate(goodVertex, "void main() { x = 1 }"), "fragment shader: main: expected ; near }");
    EXPECT_EQ(translate("void main() { x = 1 }", "void main() { y = 1 }"), "vertex shader: main: expected ; near }");
    // Slots count from 0, so g_Texture15 is the sixteenth and last. The scanner refuses this pair
    // before any preprocessing.
    EXPECT_EQ(
        translate(goodVertex,
                  "uniform sampler2D g_Texture16; void main() { gl_FragColor = texSample2D(g_Texture16, vec2(0.0)); }"),
        "sampler g_Texture16: more than 16 texture slots");
    // A stage input has a value only once the entry point runs, so a global initializer cannot
    // read it.
    EXPECT_EQ(translate(goodVertex, "float f = gl_FragCoord.x; void main() { gl_FragColor = vec4(f); }"),
              "fragment shader: global f is initialized from the input gl_FragCoord");
    // A mat4 has four columns, and WEShaderType::vertexFormat gives no format for more than one
    // column.
    EXPECT_EQ(translate("attribute mat4 a; void main() { gl_Position = a[0]; }", goodFragment),
              "vertex attribute a has unsupported type mat4");
}

TEST(WEShaderTranslator, FailedThreadStartIsAnError) {
    // A pool of its own keeps the forced failure away from the shared pool that the other tests
    // translate on.
    WETranslatorPool pool(1);
    pool.failThreadStartsForTesting(true);
    EXPECT_EQ(errorOf([&] { pool.run([] {}); }), "could not start a translator thread");
    pool.failThreadStartsForTesting(false);
    // The same pool must work again after a failed start. Reading the flag straight after run also
    // relies on run waiting for the job.
    bool ran = false;
    pool.run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Prelude helpers computed on the CPU through the compile check.
TEST(WEMSLPrelude, HelpersComputeOnTheCpu) {
    // The functions appended to the prelude are extern "C", so they can be found under their plain
    // names in the built library.
    std::string source(WEMSLPrelude::text());
    source += R"(
extern "C" float we_mod() { return mod(-1, 3) + 10.0f * mod(-1.0, 3.0); }
extern "C" int we_mul() {
    float4x4 m = float4x4(float4(1, 2, 3, 4), float4(5, 6, 7, 8), float4(9, 10, 11, 12), float4(13, 14, 15, 17));
    float4 v = float4(1, -2, 3, 0.5);
    return all(mul(v, m) == m * v) && mul(float2(1, 2), float2(3, 4)) == 11.0f;
}
template<typename M> float we_error(M m, M identity, int n) {
    M p = inverse(m) * m; float e = 0;
    for (int c = 0; c < n; ++c) for (int r = 0; r < n; ++r) e = max(e, abs(p[c][r] - identity[c][r]));
    return e;
}
extern "C" float we_inverse() {
    float2x2 a = float2x2(float2(4, 7), float2(2, 6));
    float3x3 b = float3x3(float3(2, 0, 1), float3(1, 3, 2), float3(1, 1, 1));
    float4x4 c = float4x4(float4(4, 0, 0, 1), float4(0, 2, 1, 0), float4(1, 0, 3, 0), float4(0, 1, 0, 5));
    return max(max(we_error(a, float2x2(1.0f), 2), we_error(b, float3x3(1.0f), 3)), we_error(c, float4x4(1.0f), 4));
}
extern "C" int we_cast3x3() {
    float4x4 m = float4x4(float4(1, 2, 3, 4), float4(5, 6, 7, 8), float4(9, 10, 11, 12), float4(13, 14, 15, 16));
    float3x3 r = CAST3X3(m);
    return all(r[0] == float3(1, 2, 3)) && all(r[1] == float3(5, 6, 7)) && all(r[2] == float3(9, 10, 11));
}
extern "C" float we_texload() {
    // Half-float texels 1, 2, 3, 4 in the red channel.
    const unsigned short halves[16] = {0x3C00, 0, 0, 0x3C00, 0x4000, 0, 0, 0x3C00, 0x4200, 0, 0, 0x3C00, 0x4400, 0, 0, 0x3C00};
    vorlith_abi::Texture view = {};
    view.levels[0] = (const unsigned char*)halves; view.levelCount = 1; view.width = 2; view.height = 2; view.format = 115;
    we_sampler2D x;
    x.t = texture2d<float>(&view);
    return texLoad2D(x, float2(5.0, 5.0), float2(2, 2)).x * 10 + texLoad2D(x, float2(-1.0, 0.0), float2(2, 2)).x;
}
)";
    const auto built = MetalCompileCheck::buildSharedObject(source);
    ASSERT_TRUE(built.ok) << built.diagnostics;
    const testing::MetalSharedObject object(built.objectPath);
    ASSERT_TRUE(object.isOpen());
    // For the functions that return float. The pointer type must match the definition in the
    // source text, so those returning int are cast separately.
    const auto call = [&](const char* name) { return reinterpret_cast<float (*)()>(object.symbol(name)); };
    // 2 + 10 * 2 is 22. A remainder that keeps the sign of the dividend, as C's fmod does, would
    // give -1 + 10 * -1 = -11.
    EXPECT_EQ(call("we_mod")(), 22.0f);  // mod(-1, 3) and mod(-1.0, 3.0) are both 2
    // Holds when mul(v, m) equals m * v, with the operands swapped, and when two vectors give
    // their dot product: 1 * 3 + 2 * 4 = 11.
    EXPECT_EQ(reinterpret_cast<int (*)()>(object.symbol("we_mul"))(), 1);
    // The largest difference between inverse(m) * m and the identity over the three matrix sizes;
    // the tolerance leaves room for float rounding.
    EXPECT_LT(call("we_inverse")(), 1e-5f);
    // The cast keeps the first three rows of the first three columns, so 4, 8, 12 and the whole
    // last column drop out.
    EXPECT_EQ(reinterpret_cast<int (*)()>(object.symbol("we_cast3x3"))(), 1);
    // (5, 5) is clamped to (1, 1), which holds 4, and (-1, 0) to (0, 0), which holds 1: 4 * 10 + 1
    // = 41.
    EXPECT_EQ(call("we_texload")(), 41.0f);  // clamped to the last texel, and to the first
}

TEST(WEMSLPrelude, CompilesAloneAndHasOneMarker) {
    const std::string prelude(WEMSLPrelude::text());
    EXPECT_TRUE(prelude.starts_with(
        "#include <metal_stdlib>\nusing namespace metal;\n\n// ---- Vorlith prelude: GLSL/HLSL names on Metal ----\n"));
    EXPECT_TRUE(prelude.ends_with("\n// ---- interface ----\n"));
    // Equal first and last positions mean the marker occurs once, so a search for it can only find
    // the end of the prelude.
    EXPECT_EQ(prelude.find("// ---- interface ----"), prelude.rfind("// ---- interface ----"));
    const auto result = MetalCompileCheck::check(prelude);
    EXPECT_TRUE(result.ok) << result.diagnostics;
}

}  // namespace
}  // namespace vorlith
