/*
 * Checks the emitter from end to end: small shader pairs are lexed, parsed and emitted, then the
 * reflection numbers, fragments of the Metal text or the error message are compared. Searching for
 * short pieces of the output keeps the tests independent of the rest of the generated source,
 * though spacing and line breaks inside a piece must match exactly. Failures are read through
 * errorOf, which yields "(no error)" when nothing was thrown, so accepted and rejected inputs are
 * tested the same way.
 */
#include "core/shader/WEMSLEmitter.h"

#include "core/shader/WEShaderParser.h"
#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::lex;

// The constants have to be taken before the stages are moved into the emitter. Annotations are
// left empty, so no test here covers them.
WEShaderProgram emitPair(const std::string& vertex, const std::string& fragment) {
    WEParsedStage vertexStage = WEShaderParser(lex(vertex), WEShaderStage::vertex).parse();
    WEParsedStage fragmentStage = WEShaderParser(lex(fragment), WEShaderStage::fragment).parse();
    auto vertexConstants = WEMSLEmitter::constants(vertexStage);
    auto fragmentConstants = WEMSLEmitter::constants(fragmentStage);
    WEMSLEmitter emitter(std::move(vertexStage), std::move(fragmentStage), {}, std::move(vertexConstants),
                         std::move(fragmentConstants));
    return emitter.emit();
}

// Declares no uniforms, samplers or varyings, so what a test sees in the interface comes from its
// vertex shader alone.
const std::string plainFragment = "void main() { gl_FragColor = vec4(1.0); }";

TEST(WEMSLEmitter, UniformLayout) {
    const auto program = emitPair(
        "uniform float a; uniform vec3 b; uniform float c; uniform mat4 d; uniform vec2 e[3]; uniform float unused;"
        "void main() { gl_Position = vec4(a + b.x + c + d[0].x + e[2].x); }",
        plainFragment);
    ASSERT_EQ(program.uniforms.size(), 5U);
    // The float a ends at 4, so b moves up to 16 and fills 16 bytes; c sits at 32, and the matrix
    // d aligns from 36 to 48 and ends at 112. The array e takes 3 * 8 = 24 bytes up to 136, which
    // the 16-byte alignment of the block rounds to 144. The uniform named unused is dropped, which
    // leaves five.
    const std::int64_t offsets[] = {0, 16, 32, 48, 112};
    for (std::size_t index = 0; index < 5; ++index) EXPECT_EQ(program.uniforms[index].offset, offsets[index]);
    EXPECT_EQ(program.uniforms[4].stride, 8);
    EXPECT_EQ(program.uniforms[4].size, 24);
    EXPECT_EQ(program.uniformBufferSize, 144);

    const auto half = emitPair("uniform half h; void main() { gl_Position = vec4(h); }", plainFragment);
    EXPECT_EQ(half.uniforms[0].stride, 2);
    // The half itself takes 2 bytes, but the block is rounded to at least 4.
    EXPECT_EQ(half.uniformBufferSize, 4);

    const auto none = emitPair("void main() { gl_Position = vec4(0.0); }", plainFragment);
    EXPECT_EQ(none.uniformBufferSize, 0);
    EXPECT_EQ(none.msl.find("struct WEUniforms"), std::string::npos);
    EXPECT_EQ(none.msl.find("struct WEVertexInput"), std::string::npos);
    EXPECT_NE(
        none.msl.find("fragment float4 we_fragment(WEVaryings _we_in [[stage_in]]) {\n    WEFragmentStage _we_s;\n"),
        std::string::npos);
}

TEST(WEMSLEmitter, LimitsAndMessages) {
    // The size goes through the constant N, so these cases also cover folding constants into array
    // sizes.
    const auto uniformArray = [](int count) {
        return "const int N = " + std::to_string(count) +
               "; uniform float u[N]; void main() { gl_Position = vec4(u[0]); }";
    };
    // 16384 floats of 4 bytes are exactly 65536 bytes, the largest block allowed; one more float
    // gives 65540.
    EXPECT_EQ(errorOf([&] { (void)emitPair(uniformArray(16384), plainFragment); }), "(no error)");
    EXPECT_EQ(errorOf([&] { (void)emitPair(uniformArray(16385), plainFragment); }),
              "uniforms take 65540 bytes, over 65536");
    // Zero is below the smallest size accepted, and the message shows the size as written, N,
    // rather than its value.
    EXPECT_EQ(errorOf([&] { (void)emitPair(uniformArray(0), plainFragment); }), "uniform u: unsupported array size N");

    std::string varyings;
    // Eight matrices of four columns use all 32 vectors, so the extra float in the second check is
    // the 33rd.
    for (int index = 0; index < 8; ++index) varyings += "varying mat4 m" + std::to_string(index) + ";";
    EXPECT_EQ(errorOf([&] { (void)emitPair(varyings + "void main() {}", plainFragment); }), "(no error)");
    EXPECT_EQ(errorOf([&] { (void)emitPair(varyings + "varying float x; void main() {}", plainFragment); }),
              "varyings take 33 vectors, over 32");

    const std::pair<std::string, std::string> cases[] = {
        {"uniform vec3 u; void main() { gl_Position = vec4(u, 1.0); }",
         "uniform u is declared with different types in the two stages"},
        {"varying mat3 v; void main() {}", "varying v has different types in the two stages"},
        {"varying bool v; void main() {}", "varying v has unsupported type bool"},
        {"varying mat2 v[2]; void main() {}", "varying v: arrays of matrices are not supported"},
        {"attribute bool a; void main() { gl_Position = vec4(a); }", "vertex attribute a has unsupported type bool"},
    };
    // Shared by all the cases: its u and v are what the first two vertex shaders clash with. It
    // never reads v, which still conflicts because varyings are collected whether used or not.
    const std::string fragment = "uniform vec4 u; varying vec3 v; void main() { gl_FragColor = u; }";
    for (const auto& [vertex, message] : cases) {
        // Gives the lambda an ordinary reference to capture; capturing a structured binding is
        // only allowed since C++20.
        const std::string& source = vertex;
        EXPECT_EQ(errorOf([&] { (void)emitPair(source, fragment); }), message) << vertex;
    }
    // Uniforms are checked before varyings, and both before attributes.
    EXPECT_EQ(errorOf([&] {
                  (void)emitPair(
                      "attribute bool a; varying bool v; uniform vec3 u; void main() { gl_Position = vec4(a, u); }",
                      fragment);
              }),
              "uniform u is declared with different types in the two stages");
}

TEST(WEMSLEmitter, SlotsAttributesAndVaryings) {
    const auto program = emitPair(
        "attribute vec3 a_Position; attribute vec4 a_Unused; attribute vec2 a_TexCoord; varying mat3 m; varying vec4 w;"
        "void main() { gl_Position = vec4(a_Position + vec3(a_TexCoord, 0.0), 1.0); }",
        "uniform sampler2D g_Texture1; uniform sampler2D g_Texture0; uniform sampler2D g_Mask; varying mat3 m; varying vec2 w; "
        "varying float onlyHere;"
        "void main() { gl_FragColor = texSample2D(g_Texture1, w) + texSample2D(g_Texture0, w) + texSample2D(g_Mask, w); }");
    // a_Unused is never read, so it takes neither an index nor space: a_TexCoord follows the 12
    // bytes of a_Position directly, and its 8 bytes bring the stride to 20.
    ASSERT_EQ(program.attributes.size(), 2U);
    EXPECT_EQ(program.attributes[1].offset, 12);
    EXPECT_EQ(program.attributes[1].index, 1);
    EXPECT_EQ(program.vertexStride, 20);
    ASSERT_EQ(program.textures.size(), 3U);
    // Textures stay in declaration order while the number in a name sets its slot. g_Mask has no
    // number and gets the first slot above the highest named one, 1 + 1 = 2.
    EXPECT_EQ(program.textures[0].index, 1);
    EXPECT_EQ(program.textures[1].index, 0);
    EXPECT_EQ(program.textures[2].index, 2);
    // The matrix m crosses as one member per column. onlyHere is missing from the vertex shader,
    // so the vertex entry zeroes it, and w is a vec4 there but a vec2 in the fragment shader,
    // which reads just its first two components.
    for (const char* piece : {"    _we_o.m_c2 = _we_s.m[2];\n", "    _we_s.m[1] = _we_in.m_c1;\n",
                              "    _we_o.onlyHere = {};\n", "    _we_s.w = float2(_we_in.w.xy);\n",
                              "texture2d<float> _we_t2 [[texture(2)]], sampler _we_s2 [[sampler(2)]]"}) {
        EXPECT_NE(program.msl.find(piece), std::string::npos) << piece;
    }
    const auto half =
        emitPair("attribute half3 a; attribute float b; void main() { gl_Position = vec4(a, b); }", plainFragment);
    EXPECT_EQ(half.attributes[1].offset, 8);
    EXPECT_EQ(half.vertexStride, 12);
}

TEST(WEMSLEmitter, StageStructures) {
    const auto program = emitPair(
        "struct Light { vec3 color; float radius[2]; }; float t = 0.5; const vec2 k = vec2(1.0, 2.0); float saturate(float x) { return x; }"
        "void main() { Light l; gl_Position = vec4(saturate(t) + k.x + l.radius[1]); }",
        "void main() { gl_FragColor = vec4(1.0); }");
    // The shader's own saturate becomes a member function, which would hide the Metal built-in of
    // that name inside the structure. The forwarding template keeps the built-in reachable for
    // other argument types.
    for (
        const char* piece :
        {"    struct Light {\n        vec3 color;\n        float radius[2];\n    };\n", "    float t = 0.5;\n",
         "    const vec2 k = vec2(1.0, 2.0);\n",
         "    template<typename... WE_A> auto saturate(WE_A... a) -> decltype(::saturate(a...)) { return ::saturate(a...); }\n",
         "\nstruct WEFragmentStage {\n    float4 gl_FragColor{};\n    void _we_main()\n"}) {
        EXPECT_NE(program.msl.find(piece), std::string::npos) << piece;
    }
    // GLSL passes arrays by value, so fill, which writes to its parameter, must work on a local
    // copy. sum only reads and can use the reference directly, and the out parameter of take is a
    // reference without const.
    const auto arrays = emitPair(
        "float sum(float w[4]) { return w[0]; } void fill(float w[4]) { w[1] = 2.0; }"
        "void take(out float r[2]) { r[0] = 1.0; } void main() {}",
        plainFragment);
    // Array parameters keep their size: a reference to a sized array, never a pointer.
    for (const char* piece : {"    float sum(const thread float (&w)[4])\n",
                              "    void fill(const thread float (&_we_w)[4])\n    {\n        float w[4];\n"
                              "        for (int _we_i = 0; _we_i < 4; _we_i++) w[_we_i] = _we_w[_we_i];\n",
                              "        w[1] = 2.0;\n", "    void take(thread float (&r)[2])\n"}) {
        EXPECT_NE(arrays.msl.find(piece), std::string::npos) << piece;
    }
}

}  // namespace
}  // namespace vorlith
