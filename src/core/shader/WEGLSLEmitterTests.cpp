// The GLSL 4.50 back end: the library's shape and its Vulkan interface, every test pair
// compiled to SPIR-V, and golden texts beside the fixtures.
#include "core/shader/WEGLSLEmitter.h"
#include "core/shader/WEShaderTestFixtures.h"
#include "core/shader/WEShaderTranslator.h"
#include "testing/GlslCompileCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vorlith {
namespace {

using testing::GlslCompileCheck;

// The dialect text of both stages goes in with the fixture reader as the translator's callback.
// The language is the last parameter, so the empty one before it has to be spelled out to reach
// it.
WEShaderProgram translateGLSL(const std::string& vertex, const std::string& fragment) {
    return WEShaderTranslator::translate(vertex, fragment, {}, testing::readShaderFixture, {},
                                         WEShaderLanguage::glsl450);
}

// One stem names both stages: "basic" reads basic.vert and basic.frag. Both must exist, since the
// optionals are dereferenced directly.
WEShaderProgram translateGLSLFixture(const std::string& name) {
    return translateGLSL(*testing::readShaderFixture(name + ".vert"), *testing::readShaderFixture(name + ".frag"));
}

class GLSLFixturePairs : public ::testing::TestWithParam<const char*> {};

TEST_P(GLSLFixturePairs, CompileToSpirV) {
    const WEShaderProgram program = translateGLSLFixture(GetParam());
    const auto entries = GlslCompileCheck::entries(program.glsl);
    // An assertion that stops the test, because the next lines index entries[0] and entries[1],
    // which must not run on a shorter list.
    ASSERT_EQ(entries.size(), 2U) << program.glsl;
    // The order counts as well as the names: the vertex entry comes first. The names are compared
    // with the program's own constants, the ones a pipeline asks for.
    EXPECT_EQ(entries[0].name, WEShaderProgram::vertexFunctionName);
    EXPECT_EQ(entries[1].name, WEShaderProgram::fragmentFunctionName);
    const auto result = GlslCompileCheck::checkLibrary(program.glsl);
    EXPECT_TRUE(result.ok) << result.diagnostics << "\n" << program.glsl;
}

// Each string is the stem of a fixture pair and becomes one test instance. A new pair is compiled
// to SPIR-V only once its stem is added here.
INSTANTIATE_TEST_SUITE_P(Fixtures, GLSLFixturePairs,
                         ::testing::Values("basic", "bones", "combos", "arrays", "integers", "discard", "structs",
                                           "reserved", "lighting", "texload", "loops"));

// Leaves out the last two arguments on purpose, so it is the translator's default language that
// gets tested. A translation fills one of the two texts and leaves the other empty.
TEST(WEGLSLEmitter, MetalStaysTheDefault) {
    const WEShaderProgram program =
        WEShaderTranslator::translate(*testing::readShaderFixture("basic.vert"),
                                      *testing::readShaderFixture("basic.frag"), {}, testing::readShaderFixture);
    EXPECT_FALSE(program.msl.empty());
    EXPECT_TRUE(program.glsl.empty());
}

// The interface as the Vulkan device binds it: Metal's offsets, bindings and locations.
TEST(WEGLSLEmitter, WritesTheVulkanInterfaceOfTheMetalLayout) {
    // The uniforms are picked to tell rules apart. Textures 0 and 2 leave out 1, so a binding
    // counted by declaration would give 33 where the slot number gives 34. A float before a vec3
    // tests alignment, a bool tests the stored form, and the run-time k tests both the clamped
    // index and the safe division.
    const WEShaderProgram program = translateGLSL(R"(attribute vec3 a_Position;
attribute vec2 a_TexCoord;
uniform mat4 g_ModelViewProjectionMatrix;
varying vec2 v_TexCoord;
varying vec3 v_Light;
void main() {
    gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix);
    v_TexCoord = a_TexCoord;
    v_Light = vec3(1.0);
}
)",
                                                  R"(uniform sampler2D g_Texture0;
uniform sampler2D g_Texture2;
uniform float g_Alpha;
uniform vec3 g_Tint;
uniform float g_Weights[3];
uniform bool g_Invert;
varying vec2 v_TexCoord;
varying vec3 v_Light;
void main() {
    int k = int(g_Alpha * 4.0);
    vec4 c = texSample2D(g_Texture0, v_TexCoord) + texSample2D(g_Texture2, v_TexCoord);
    c.rgb *= g_Tint * g_Weights[k] * v_Light;
    if (g_Invert) c.rgb = 1.0 - c.rgb;
    gl_FragColor = vec4(c.rgb, float(7 / k));
}
)");
    const std::string& glsl = program.glsl;
    const auto entries = GlslCompileCheck::entries(glsl);
    ASSERT_EQ(entries.size(), 2U) << glsl;
    // Checked on the whole text rather than on an entry's source, because the order of these three
    // lines is itself the format a device parses.
    EXPECT_TRUE(
        glsl.starts_with("#pragma vorlith library glsl450\n#pragma vorlith entry vertex we_vertex\n"
                         "#version 450\n"))
        << glsl;
    const std::string& vertex = entries[0].source;
    const std::string& fragment = entries[1].source;
    // Stage inputs and outputs carry a prefix (_we_a_, _we_v_) while the body goes on using the
    // shader's own names, as the gl_Position line shows. That line also pins the operand order:
    // mul(v, M) in the dialect becomes M * v in GLSL.
    for (const char* expected : {
             "layout(std430, set = 0, binding = 1) readonly buffer WEUniforms {\n",
             "layout(offset = 0) mat4 g_ModelViewProjectionMatrix;",
             "layout(location = 0) in vec3 _we_a_a_Position;",
             "layout(location = 1) in vec2 _we_a_a_TexCoord;",
             "layout(location = 0) out vec2 _we_v_v_TexCoord;",
             "layout(location = 1) out vec3 _we_v_v_Light;",
             "gl_Position = (g_ModelViewProjectionMatrix * vec4(a_Position, 1.0));",
         }) {
        // Looks for fragments, so unrelated text may change without breaking this test; the golden
        // texts below pin whole libraries.
        EXPECT_NE(vertex.find(expected), std::string::npos) << expected << "\n" << vertex;
    }
    // Offsets as Metal lays the block out: the float3 16-aligned, the array after it.
    std::map<std::string, std::int64_t> offsets;
    // Offsets are taken from the program's reflected uniforms instead of being written as numbers,
    // so the test fails if the GLSL block and the reflection ever disagree.
    for (const auto& uniform : program.uniforms) offsets[uniform.name] = uniform.offset;
    // The plain literals are wrapped in std::string because the list needs a single element type
    // and some entries are built at run time. Slot 2 gives texture binding 32 + 2 = 34 and sampler
    // binding 64 + 2 = 66. The bool is stored as a uint and turned back by comparing with 0u. The
    // varyings must show the same locations as the vertex outputs above, 0 and 1, or the stages
    // would not link up.
    for (const std::string& expected : {
             std::string("layout(std430, set = 1, binding = 1) readonly buffer WEUniforms {\n"),
             "layout(offset = " + std::to_string(offsets["g_Alpha"]) + ") float g_Alpha;",
             "layout(offset = " + std::to_string(offsets["g_Tint"]) + ") vec3 g_Tint;",
             "layout(offset = " + std::to_string(offsets["g_Weights"]) + ") float g_Weights[3];",
             "layout(offset = " + std::to_string(offsets["g_Invert"]) + ") uint _we_b_g_Invert;",
             std::string("layout(set = 1, binding = 32) uniform texture2D g_Texture0_we_t;"),
             std::string("layout(set = 1, binding = 64) uniform sampler g_Texture0_we_s;"),
             std::string("layout(set = 1, binding = 34) uniform texture2D g_Texture2_we_t;"),
             std::string("layout(set = 1, binding = 66) uniform sampler g_Texture2_we_s;"),
             std::string("texSample2D(g_Texture0_we_t, g_Texture0_we_s, v_TexCoord)"),
             std::string("layout(location = 0) in vec2 _we_v_v_TexCoord;"),
             std::string("layout(location = 1) in vec3 _we_v_v_Light;"),
             std::string("layout(location = 0) out vec4 _we_colour;"),
             std::string("g_Weights[_we_index(k, 3)]"),
             std::string("_we_div(7, k)"),
             std::string("g_Invert = (_we_b_g_Invert != 0u);"),
         }) {
        EXPECT_NE(fragment.find(expected), std::string::npos) << expected << "\n" << fragment;
    }
    // The text was compared with reflected offsets, so a mistake shared by both would pass; this
    // tests the alignment rule by itself. A float3 after data that ends at byte 4 belongs at 16,
    // not at 4.
    EXPECT_EQ(offsets["g_Tint"] % 16, 0);
    // Matching fragments does not prove the shader valid, so the whole library is compiled too.
    const auto result = GlslCompileCheck::checkLibrary(glsl);
    EXPECT_TRUE(result.ok) << result.diagnostics << "\n" << glsl;
}

// The safety of the Metal text holds in GLSL: the hostile pairs compile with their
// indexes clamped and their divisions safe, and the refused ones are refused alike.
TEST(WEGLSLEmitter, HostilePairsAreClampedOrRefused) {
    // A minimal vertex stage without varyings, so whatever is clamped, rewritten or refused below
    // comes from the fragment stage.
    const std::string vertex = "attribute vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n";
    // Indexes and divisors come from the uniform g_Index, whose value is unknown at translation,
    // so none can be checked in advance. m starts as the smallest int, which makes k = -1 an
    // overflowing division besides the zero divisor at k = 0. The other lines cover array
    // parameters, a vector component as the target of an assignment, and a vector divided by a
    // vector or a scalar.
    const WEShaderProgram program = translateGLSL(vertex, R"(uniform float g_Index;
uniform float g_Values[4];
float pick(float a[2], int k) { return a[k]; }
void poke(inout float a[2], int k, float x) { a[k] = x; }
float pick4(float a[4], int k) { return a[k]; }
void main() {
    float v[2] = float[2](0.25, 0.75);
    poke(v, int(g_Index), 0.5);
    int m = -2147483647 - 1;
    int k = int(g_Index);
    m /= k;
    uvec2 u = uvec2(8u, 6u) / uvec2(uint(g_Index), 2u);
    ivec3 w = ivec3(7, 8, 9) % k;
    vec4 c = vec4(pick(v, k), pick4(g_Values, k), g_Values[k], float(m));
    c[k] = float(u.x + uint(w.y));
    gl_FragColor = c;
}
)");
    // The bound passed to _we_index comes from the type of what is indexed: 2 for a[2], 4 for
    // g_Values and also 4 for the components of the vec4 c. The scalar divisor is widened to
    // ivec3(k) because the prelude's vector overloads take two operands of one type. A compound
    // assignment goes through _we_div_to, which takes m as inout.
    for (const char* expected : {
             "float pick(float a[2], int k)",
             "return a[_we_index(k, 2)];",
             "void poke(inout float a[2], int k, float x)",
             "a[_we_index(k, 2)] = x;",
             "_we_div_to(m, k)",
             "_we_div(uvec2(8u, 6u), uvec2(uint(g_Index), 2u))",
             "_we_mod(ivec3(7, 8, 9), ivec3(k))",
             "c[_we_index(k, 4)]",
             "g_Values[_we_index(k, 4)]",
         }) {
        EXPECT_NE(program.glsl.find(expected), std::string::npos) << expected << "\n" << program.glsl;
    }
    // Compiling also shows that each rewritten call finds a matching overload in the prelude.
    const auto result = GlslCompileCheck::checkLibrary(program.glsl);
    EXPECT_TRUE(result.ok) << result.diagnostics << "\n" << program.glsl;
    // A member function in a struct has to be refused with WEShaderError. The vertex text is the
    // one that translated above, so the fragment text is the cause.
    EXPECT_THROW((void)translateGLSL(vertex, "struct S { float x; float get() { return x; } };\nvoid main() {}\n"),
                 WEShaderError);
}

// Golden texts beside the fixtures (testdata/golden/NAME.glsl): a change to what the back
// end writes shows in review. VORLITH_REGENERATE_GOLDEN=1 writes them anew.
TEST(WEGLSLEmitter, MatchesItsGoldenTexts) {
    // This folder serves the writing and the failure message; the comparison reads through the
    // fixture reader. Without the variable the path is relative to the working directory.
    const char* root = std::getenv("VORLITH_TEST_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root != nullptr ? root : ".") / "src/core/shader/testdata/golden";
    // Only the presence of the variable counts, so setting it to 0 also regenerates.
    const bool regenerate = std::getenv("VORLITH_REGENERATE_GOLDEN") != nullptr;
    for (const char* name : {"basic", "structs", "integers"}) {
        const std::string glsl = translateGLSLFixture(name).glsl;
        const std::filesystem::path file = folder / (std::string(name) + ".glsl");
        if (regenerate) {
            std::filesystem::create_directories(folder);
            // Binary mode keeps line ends as emitted, which the exact comparison needs. The
            // temporary stream closes at the end of the statement, so the file is complete before
            // the next name. Nothing is compared in this mode.
            std::ofstream(file, std::ios::binary) << glsl;
            continue;
        }
        // A missing golden file stops the test here, before the optional is dereferenced.
        const auto golden = testing::readShaderFixture("golden/" + std::string(name) + ".glsl");
        ASSERT_TRUE(golden.has_value()) << file;
        EXPECT_EQ(glsl, *golden) << name;
    }
}

}  // namespace
}  // namespace vorlith
