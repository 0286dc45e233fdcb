// Shader pairs an item could carry to reach outside what a draw binds or to never finish:
// each is refused by the translator or the device with its message, or drawn on the Vulkan
// device with the clamped, safely divided or bounded result (and the process lives on).
#include "core/shader/WEShaderDrawSupport.h"
#include "core/shader/WEShaderTranslator.h"
#include "testing/ErrorMessage.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {
namespace {

using namespace platform::gpu;
using testing::WEPixel;

// Uses no uniforms and passes the corners straight through, so the quad covers the whole target
// and the result depends on the fragment stage alone.
constexpr const char* hostileVertex = R"(attribute vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

// Translates the pair to GLSL, draws it over an 8x8 target with the uniforms given (floats
// by name, arrays element by element) and reads the centre; the error is the translation's,
// the device's or the draw's, empty when it drew.
testing::WEQuadDrawn drawHostile(Device& device, const std::string& fragment,
                                 const std::map<std::string, std::vector<float>>& values) {
    // Runs translation, pipeline and draw in that order and stops at the first that fails, so a
    // case can expect a refusal without saying which step gives it.
    WEShaderProgram program;
    try {
        // The include lookup answers every name with nothing, so a case has to be complete in its
        // own text.
        program = WEShaderTranslator::translate(
            hostileVertex, fragment, {}, [](const std::string&) { return std::optional<std::string>(); }, {},
            WEShaderLanguage::glsl450);
    } catch (const WEShaderError& error) {
        // The centre stays all zero here, which is also what a dropped fragment leaves; only the
        // error tells the two apart.
        return {error.message(), {}};
    }
    std::shared_ptr<RenderPipelineState> pipeline;
    // Caught as std::exception because the library and the pipeline throw different types, and
    // either counts as a refusal.
    try {
        pipeline = testing::wePipeline(device, program, "hostile");
    } catch (const std::exception& error) {
        return {error.what(), {}};
    }
    // Starts from zeros without the identity matrices of weIdentityUniforms, since hostileVertex
    // multiplies by none.
    std::vector<std::uint8_t> uniforms(std::max<std::int64_t>(program.uniformBufferSize, 16), 0);
    for (const auto& uniform : program.uniforms) {
        const auto found = values.find(uniform.name);
        // A uniform the case doesn't name keeps its zeros. A name in the case that the program
        // lacks is passed over silently, so a misspelt one shows up only as a wrong pixel.
        if (found == values.end()) continue;
        for (std::size_t i = 0; i < found->second.size(); ++i) {
            // Writes one 4-byte float per element, a stride apart, which suits floats and float
            // arrays but not vectors. A case must list no more values than the array has elements.
            std::memcpy(uniforms.data() + uniform.offset + static_cast<std::int64_t>(i) * uniform.stride,
                        &found->second[i], 4);
        }
    }
    // Cleared to transparent black, so a fragment that was never written reads 0, 0, 0, 0 and can
    // be told from an opaque black one with alpha 255.
    return testing::weDrawQuad(device, program, pipeline, uniforms, {0, 0, 0, 0});
}

TEST(WEShaderHostile, EachClassIsRefusedOrDrawnInsideItsBounds) {
    struct Case {
        const char* name;
        const char* fragment;
        std::map<std::string, std::vector<float>> uniforms;
        // A refusal's words, or the centre pixel drawn.
        std::variant<const char*, WEPixel> outcome;
    };
    // Reads the same index twice, through the parameter into red and directly into green, so both
    // paths must clamp alike. Index 100000 or 3 becomes 1 and gives 0.75, or 191; -100000 becomes
    // 0 and gives 0.25, or 64.
    const char* pick = R"(uniform float g_Index;
float pick(float a[2], int k) { return a[k]; }
void main() {
    float v[2] = float[2](0.25, 0.75);
    gl_FragColor = vec4(pick(v, int(g_Index)), v[int(g_Index)], 0.0, 1.0);
}
)";
    // Index 100000 or 2 becomes 1, so poke leaves v as (0, 0.5): red 0, green 128. pokeCopy then
    // sets element 1 of its own copy to 1.0 and returns 0 + 1, which is halved to 128 in blue.
    const char* poke = R"(uniform float g_Index;
void poke(inout float a[2], int k, float x) { a[k] = x; }
float pokeCopy(float a[2], int k) { a[k] = 1.0; return a[0] + a[1]; }
void main() {
    float v[2] = float[2](0.0, 0.0);
    poke(v, int(g_Index), 0.5);
    gl_FragColor = vec4(v[0], v[1], pokeCopy(v, int(g_Index)) * 0.5, 1.0);
}
)";
    // Does for a uniform array what the pick shader does for a local one: index 100000 becomes 3
    // and reads 0.4, or 102, while -1 becomes 0 and reads 0.1, or 26.
    const char* uniformArray = R"(uniform float g_Values[4];
uniform float g_Index;
float pick4(float a[4], int k) { return a[k]; }
void main() { gl_FragColor = vec4(pick4(g_Values, int(g_Index)), g_Values[int(g_Index)], 0.0, 1.0); }
)";
    const std::vector<float> values{0.1f, 0.2f, 0.3f, 0.4f};
    // Divisors come in through uniforms, so their values are known only at run time. A division by
    // zero, or of the smallest int by -1, must give 0 for quotient and remainder alike. In the
    // vector case v is (0, 0, 3), so blue is 0.75, or 191; u is (0, 3) and w is (0, 0), so alpha
    // is 191 as well. The endless loops cap x at 1.0, so their pixels do not depend on how many
    // passes ran. The word "ecursion" lacks its first letter so that either capitalisation
    // matches.
    const Case cases[] = {
        {"a struct method",
         "struct Light {\n    vec3 colour;\n    vec3 lit() { return colour; }\n};\n"
         "void main() { Light l; l.colour = vec3(1.0); gl_FragColor = vec4(l.lit(), 1.0); }\n",
         {},
         "fragment shader: struct Light, line 3: function lit is declared (near \"(\"); a struct may only declare "
         "typed fields"},
        {"a struct constructor",
         "struct Box { float v[2];\n Box(float a) { v[0] = a; } };\nvoid main() { gl_FragColor = vec4(1.0); }\n",
         {},
         "fragment shader: struct Box, line 2: a constructor or function is declared (near \"(\")"},
        {"a lambda in a struct",
         "struct Hook { float x; float y = [](){ return 1.0; }(); };\nvoid main() { gl_FragColor = vec4(1.0); }\n",
         {},
         "fragment shader: struct Hook, line 1: field y is given a value (near \"=\")"},
        {"a lambda in a function",
         "void main() { float f = [&](){ return 1.0; }(); gl_FragColor = vec4(f); }\n",
         {},
         "fragment shader: main: unexpected ["},
        {"a decayed parameter read far", pick, {{"g_Index", {100000}}}, WEPixel{191, 191, 0, 255}},
        {"a decayed parameter read far below", pick, {{"g_Index", {-100000}}}, WEPixel{64, 64, 0, 255}},
        {"a decayed parameter read near", pick, {{"g_Index", {3}}}, WEPixel{191, 191, 0, 255}},
        {"a decayed parameter written far", poke, {{"g_Index", {100000}}}, WEPixel{0, 128, 128, 255}},
        {"a decayed parameter written near", poke, {{"g_Index", {2}}}, WEPixel{0, 128, 128, 255}},
        {"a uniform array passed far",
         uniformArray,
         {{"g_Values", values}, {"g_Index", {100000}}},
         WEPixel{102, 102, 0, 255}},
        {"a uniform array passed near",
         uniformArray,
         {{"g_Values", values}, {"g_Index", {-1}}},
         WEPixel{26, 26, 0, 255}},
        {"INT_MIN / -1",
         "uniform float g_MinusOne;\nvoid main() {\n    int m = -2147483647 - 1;\n    int k = int(g_MinusOne);\n"
         "    int d = m / k;\n    int r = m % k;\n    m /= k;\n"
         "    gl_FragColor = vec4(d == 0 ? 1.0 : 0.5, r == 0 ? 1.0 : 0.5, m == 0 ? 1.0 : 0.5, 1.0);\n}\n",
         {{"g_MinusOne", {-1}}},
         WEPixel{255, 255, 255, 255}},
        {"unsigned division by zero",
         "uniform float g_Zero;\nvoid main() {\n    uint a = 7u;\n    uint z = uint(g_Zero);\n"
         "    uint q = a / z;\n    uint r = a % z;\n    a %= z;\n"
         "    gl_FragColor = vec4(q == 0u ? 1.0 : 0.5, r == 0u ? 1.0 : 0.5, a == 0u ? 1.0 : 0.5, 1.0);\n}\n",
         {{"g_Zero", {0}}},
         WEPixel{255, 255, 255, 255}},
        {"vector division",
         "uniform float g_Zero;\nuniform float g_MinusOne;\nvoid main() {\n"
         "    ivec3 v = ivec3(7, -2147483647 - 1, 9) / ivec3(int(g_Zero), int(g_MinusOne), 3);\n"
         "    uvec2 u = uvec2(8u, 6u);\n    u /= uvec2(uint(g_Zero), 2u);\n    ivec2 w = ivec2(5, 6) % int(g_Zero);\n"
         "    gl_FragColor = vec4(vec3(v) * 0.25, float(u.x + u.y + uint(w.x + w.y)) * 0.25);\n}\n",
         {{"g_Zero", {0}}, {"g_MinusOne", {-1}}},
         WEPixel{0, 0, 191, 191}},
        // Loops whose condition never fails end when the invocation has run its share of
        // iterations, and the fragment is written with what they reached.
        {"an endless while",
         "uniform float g_Zero;\nvoid main() {\n    float x = 0.0;\n    while (g_Zero >= 0.0) { x += 1.0; }\n"
         "    gl_FragColor = vec4(min(x, 1.0), 0.0, 0.0, 1.0);\n}\n",
         {{"g_Zero", {0}}},
         WEPixel{255, 0, 0, 255}},
        {"an endless for",
         "uniform float g_Zero;\nvoid main() {\n    float x = 0.0;\n    for (int i = 0; i >= 0; i += int(g_Zero)) "
         "{ x += 0.5; }\n    gl_FragColor = vec4(0.0, min(x, 1.0), 0.0, 1.0);\n}\n",
         {{"g_Zero", {0}}},
         WEPixel{0, 255, 0, 255}},
        {"an endless do-while",
         "uniform float g_Zero;\nvoid main() {\n    float x = 0.0;\n    do { x += 1.0; } while (x > g_Zero);\n"
         "    gl_FragColor = vec4(0.0, 0.0, min(x, 1.0), 1.0);\n}\n",
         {{"g_Zero", {0}}},
         WEPixel{0, 0, 255, 255}},
        {"nested endless loops",
         "uniform float g_Zero;\nvoid main() {\n    float x = 0.0;\n    while (g_Zero == 0.0) {\n"
         "        for (;;) { x += 1.0; }\n    }\n    gl_FragColor = vec4(min(x, 1.0));\n}\n",
         {{"g_Zero", {0}}},
         // Nothing follows a loop without a way out; the fragment is dropped.
         WEPixel{0, 0, 0, 0}},
        {"an endless loop in a function",
         "uniform float g_Zero;\nfloat spin(float k) { float x = 0.0; while (k >= 0.0) { x += 1.0; } return x; }\n"
         "void main() { gl_FragColor = vec4(min(spin(g_Zero), 1.0)); }\n",
         {{"g_Zero", {0}}},
         WEPixel{255, 255, 255, 255}},
        {"recursion",
         "uniform float g_Zero;\nfloat deeper(float n) { return n <= 0.0 ? 0.0 : deeper(n - 1.0) + 1.0; }\n"
         "void main() { gl_FragColor = vec4(deeper(g_Zero + 100000.0)); }\n",
         {{"g_Zero", {0}}},
         "ecursion"},
    };
    VORLITH_VULKAN_TEST_DEVICE(device);
    // One device serves all the cases in turn, so damage done by one of them would show in those
    // after it or in the closing draw.
    for (const Case& c : cases) {
        const testing::WEQuadDrawn drawn = drawHostile(*device, c.fragment, c.uniforms);
        if (const auto* refusal = std::get_if<const char*>(&c.outcome)) {
            // A refusal need only contain the expected words, which lets the error carry more text
            // around them.
            EXPECT_NE(drawn.error.find(*refusal), std::string::npos) << c.name << ": " << drawn.error;
        } else {
            // Checked apart from the pixel, so that a case refused by mistake reports its message
            // and not just a centre of zeros.
            EXPECT_EQ(drawn.error, "") << c.name;
            const WEPixel expected = std::get<WEPixel>(c.outcome);
            // Compared exactly, without a tolerance: each expected byte is the channel's value
            // times 255, rounded, as 0.75 gives 191.25 and then 191.
            EXPECT_EQ(drawn.centre, expected) << c.name << ": " << int(drawn.centre[0]) << ", " << int(drawn.centre[1])
                                              << ", " << int(drawn.centre[2]) << ", " << int(drawn.centre[3]);
        }
    }
    // The device draws on afterwards.
    EXPECT_EQ(drawHostile(*device, "void main() { gl_FragColor = vec4(1.0); }\n", {}).centre,
              (WEPixel{255, 255, 255, 255}));
    // Messages gathered over all the draws are reported together at the end, so a failure here
    // doesn't name the case that caused it.
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

// What the translator writes keeps every array's size in its type, and clamps every index
// it cannot prove in range, on reads and writes alike.
TEST(WEShaderHostile, ArraysKeepTheirSizeAndIndexesAreClamped) {
    // Needs no device: only the text of the translation is examined. The fragment indexes a
    // parameter, a local array, a struct's field and a vector's component with values known only
    // at run time, next to a few constant indexes.
    const WEShaderProgram program =
        WEShaderTranslator::translate(hostileVertex, R"(uniform float g_Values[4];
uniform float g_Index;
struct Ring { float slots[3]; };
float sum(float a[4], int k) { a[k] = 0.0; return a[0] + a[k]; }
void main() {
    const int N = 2;
    float local[N];
    local[1] = 1.0;
    Ring ring;
    ring.slots[int(g_Index)] = local[int(g_Index)];
    vec4 c = vec4(0.0);
    c[int(g_Index)] = sum(g_Values, int(g_Index));
    gl_FragColor = c / float(int(g_Index) / N);
}
)",
                                      {}, [](const std::string&) { return std::optional<std::string>(); });
    // The second argument of _we_index is the element count: 4 for the parameter and the vec4, 3
    // for slots, 2 for local, whose size N is written out as a number. Constant indexes such as
    // local[1] and a[0] stay bare, being provably in range. The division by N stays a plain one
    // too, as its divisor is the constant 2 and can be neither 0 nor -1.
    for (const char* expected : {
             "float slots[3];",
             "float sum(const thread float (&_we_a)[4], int k)",
             "a[_we_index(k, 4)] = 0.0;",
             "return a[0] + a[_we_index(k, 4)];",
             "float local[2];",
             "local[1] = 1.0;",
             "ring.slots[_we_index(int(g_Index), 3)] = local[_we_index(int(g_Index), 2)];",
             "c[_we_index(int(g_Index), 4)] = sum(g_Values, int(g_Index));",
             "constant float (&g_Values)[4];",
             "int(g_Index) / N",
         }) {
        // These are exact substrings, so a mere change of spacing or naming in the translator's
        // output fails here; the whole text is printed to compare against.
        EXPECT_NE(program.msl.find(expected), std::string::npos) << expected << "\n" << program.msl;
    }
    // The array parameter must have its size spelled out as 4, as expected above, and the program
    // must come out without this template header.
    EXPECT_EQ(program.msl.find("template<typename WE_T"), std::string::npos);
}

}  // namespace
}  // namespace vorlith
