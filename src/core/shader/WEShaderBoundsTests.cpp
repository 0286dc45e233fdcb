// Hostile shader pairs refused by the translator's static bounds before any driver sees them,
// one class a row, each with the message that says what is over; and the figures of ordinary
// shaders far below every limit.
#include "core/shader/WEShaderBounds.h"
#include "core/shader/WEShaderTranslator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

constexpr const char* plainVertex = R"(attribute vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

// The translation's message, empty when it translated.
std::string refusal(const std::string& fragment) {
    try {
        (void)WEShaderTranslator::translate(
            plainVertex, fragment, {}, [](const std::string&) { return std::optional<std::string>(); }, {},
            WEShaderLanguage::glsl450);
    } catch (const WEShaderError& error) {
        return error.message();
    }
    return {};
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int k = 0; k < times; ++k) all += text;
    return all;
}

// 64 samples and 64 transcendental calls a pass, in a loop whose end no constant gives.
std::string heavyPass() {
    return "uniform sampler2D g_Texture0;\nuniform float g_Count;\nvarying vec2 v_TexCoord;\n"
           "void main() {\n  vec4 sum = vec4(0.0);\n  for (int i = 0; float(i) < g_Count; i++) {\n" +
           repeated("    sum += texSample2D(g_Texture0, v_TexCoord + sum.xy) * pow(sin(sum.x), 2.0);\n", 64) +
           "  }\n  gl_FragColor = sum;\n}\n";
}

// Functions each calling the one before twice: the program doubles with every function once
// its calls are inlined.
std::string chained(int count) {
    std::string text = "varying vec2 v_TexCoord;\nfloat f0(float x) { return x * 1.5 + 0.25; }\n";
    for (int k = 1; k <= count; ++k)
        text += "float f" + std::to_string(k) + "(float x) { return f" + std::to_string(k - 1) + "(x) + f" +
                std::to_string(k - 1) + "(x * 0.5); }\n";
    return text + "void main() { gl_FragColor = vec4(f" + std::to_string(count) + "(v_TexCoord.x)); }\n";
}

// Each calling the next: deep nesting without much work.
std::string nested(int count) {
    std::string text = "varying vec2 v_TexCoord;\nfloat g0(float x) { return x; }\n";
    for (int k = 1; k <= count; ++k)
        text += "float g" + std::to_string(k) + "(float x) { return g" + std::to_string(k - 1) + "(x) + 1.0; }\n";
    return text + "void main() { gl_FragColor = vec4(g" + std::to_string(count) + "(v_TexCoord.x)); }\n";
}

// Many small functions, none called: only the program's own length.
std::string manyFunctions(int count) {
    std::string text = "varying vec2 v_TexCoord;\n";
    for (int k = 0; k < count; ++k)
        text += "float h" + std::to_string(k) + "(float x) { return x * 2.0 + 1.0 - x / 3.0 + x * x; }\n";
    return text + "void main() { gl_FragColor = vec4(v_TexCoord, 0.0, 1.0); }\n";
}

TEST(WEShaderBounds, EachClassOfHostileShaderIsRefusedWithWhatIsOver) {
    struct Row {
        const char* name;
        std::string fragment;
        const char* message;
    };
    const std::vector<Row> rows{
        {"a heavy pass in a loop without a constant end", heavyPass(),
         "fragment shader: one invocation may do too much work: "},
        {"a heavy pass in a constant loop of 10,000",
         [] {
             std::string text = heavyPass();
             text.replace(text.find("float(i) < g_Count"), 18, "i < 10000");
             return text;
         }(),
         "fragment shader: one invocation may do too much work: "},
        {"a helper of 32 samples called in a loop",
         "uniform sampler2D g_Texture0;\nuniform float g_Count;\nvarying vec2 v_TexCoord;\nvec4 many(vec2 at) {\n"
         "  vec4 s = vec4(0.0);\n" +
             repeated("  s += texSample2D(g_Texture0, at + s.xy);\n", 32) +
             "  return s;\n}\nvoid main() {\n  vec4 sum = vec4(0.0);\n  int i = 0;\n"
             "  while (float(i) < g_Count) { sum += many(v_TexCoord + sum.xy); i++; }\n  gl_FragColor = sum;\n}\n",
         "fragment shader: one invocation may do too much work: "},
        {"four local arrays of 65536 vec4",
         "varying vec2 v_TexCoord;\nvoid main() {\n  vec4 a[65536]; vec4 b[65536]; vec4 c[65536]; vec4 d[65536];\n"
         "  int i = int(v_TexCoord.x);\n  a[i] = vec4(1.0); b[i] = a[i]; c[i] = b[i]; d[i] = c[i];\n"
         "  gl_FragColor = d[i];\n}\n",
         "fragment shader: its local variables and arrays take too much memory: 4194"},
        {"a large array in a function main calls",
         "const int N = 4096;\nvarying vec2 v_TexCoord;\n"
         "float pick(float x) { float table[N * 2]; table[int(x)] = x; return table[0]; }\n"
         "void main() { gl_FragColor = vec4(pick(v_TexCoord.x)); }\n",
         "fragment shader: its local variables and arrays take too much memory: "},
        {"functions chained to double at each", chained(20),
         "fragment shader: the program is too long once its calls are inlined: "},
        {"calls nested 40 deep", nested(40), "fragment shader: calls nest too deep: 42 (at most 32) calls"},
        {"a program of 12,000 functions", manyFunctions(12000), "fragment shader: the program is too long: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string message = refusal(row.fragment);
        EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
    }
}

// What an ordinary blur does: a constant loop of samples, a small array of weights, a helper.
TEST(WEShaderBounds, AnOrdinaryShaderIsMeasuredFarBelowEveryLimit) {
    const std::string fragment =
        "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
        "vec4 tap(vec2 at, float w) { return texSample2D(g_Texture0, at) * w; }\n"
        "void main() {\n  float weights[13];\n  for (int i = 0; i < 13; i++) weights[i] = 1.0 / 13.0;\n"
        "  vec4 sum = vec4(0.0);\n  for (int i = -6; i <= 6; i++) sum += tap(v_TexCoord + vec2(float(i) * 0.01, 0.0),"
        " weights[i + 6]);\n  gl_FragColor = pow(sum, vec4(1.0 / 2.2));\n}\n";
    EXPECT_EQ(refusal(fragment), "");
}

}  // namespace
}  // namespace vorlith
