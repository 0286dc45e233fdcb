/*
 * Checks the shader parser from the outside: small sources go in, and the resulting lists or the
 * exact error text are compared. Most tests lex the source and hand the tokens straight to the
 * parser, so stray directives reach it. The last test puts the real preprocessor in front and
 * feeds it random input, looking only at how each run ends.
 */
#include "core/shader/WEShaderParser.h"

#include "core/shader/WEShaderPreprocessor.h"
#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::lex;
using testing::texts;

// No preprocessing happens here, which is why a case such as `# x` can test the parser's own check
// for strays.
WEParsedStage parsed(std::string_view text, WEShaderStage stage = WEShaderStage::vertex) {
    return WEShaderParser(lex(text), stage).parse();
}

// Keeps the order of the list, so the comparisons also pin down the order of declaration.
std::vector<std::string> names(const std::vector<WEParsedStage::Variable>& variables) {
    std::vector<std::string> result;
    for (const auto& variable : variables) result.push_back(variable.name);
    return result;
}

TEST(WEShaderParserTest, SortsVariablesIntoTheirLists) {
    // One source covers the branches of the vertex sorting. `out vec4 gl_Position` must vanish,
    // while `uniform float gl_Foo` must stay, because the built-in rule looks at stage inputs and
    // outputs only. The precision statement and the lone semicolon must leave nothing behind.
    const auto vertex = parsed(
        "uniform sampler2D g_Texture0; uniform vec4 g_Color; attribute vec3 a_Position; in vec3 a_Normal;"
        "varying vec2 v_TexCoord; out vec2 v_Uv; out vec4 gl_Position; uniform float gl_Foo;"
        "const float k = 2.0; static int s; precision mediump float; ;");
    EXPECT_EQ(names(vertex.samplers), (std::vector<std::string>{"g_Texture0"}));
    EXPECT_EQ(names(vertex.uniforms), (std::vector<std::string>{"g_Color", "gl_Foo"}));
    EXPECT_EQ(names(vertex.attributes), (std::vector<std::string>{"a_Position", "a_Normal"}));
    EXPECT_EQ(names(vertex.varyings), (std::vector<std::string>{"v_TexCoord", "v_Uv"}));
    EXPECT_EQ(names(vertex.globals), (std::vector<std::string>{"k", "s"}));
    EXPECT_TRUE(vertex.outputs.empty());
    // The only initializer is the number 2.0 and there are no array sizes, so no identifier counts
    // as used.
    EXPECT_EQ(vertex.usedIdentifiers, (std::set<std::string>{}));

    // The same words change meaning with the stage: `in` is now a varying and `out` an output, and
    // gl_FragColor is dropped as a built-in.
    const auto fragment = parsed("in vec2 v_Uv; out vec4 o_Color; out vec4 gl_FragColor;", WEShaderStage::fragment);
    EXPECT_EQ(names(fragment.varyings), (std::vector<std::string>{"v_Uv"}));
    EXPECT_EQ(names(fragment.outputs), (std::vector<std::string>{"o_Color"}));
}

TEST(WEShaderParserTest, ReadsDeclaratorsStructsAndFunctions) {
    // The sources are joined without line breaks, so only the tokens themselves separate one
    // declaration from the next.
    const auto stage = parsed(
        "uniform highp float a, b[2], c = max(1.0, N); float w[]; float v;"
        "struct S { vec3 p; } s; struct T { float q; };"
        "float f(float); float f(float x) { return x * g_Color.x; }"
        "float4 main() : SV_Target { return 1; }"
        "void g(void) {} void h(inout float x[4], const S, in vec2 y) {}");
    // One declaration yields three entries. The comma inside `max(1.0, N)` must not start a
    // fourth.
    ASSERT_EQ(stage.uniforms.size(), 3U);
    EXPECT_EQ(stage.uniforms[0].qualifiers, (std::set<std::string>{"uniform", "highp"}));
    EXPECT_EQ(stage.uniforms[1].type, "float");
    EXPECT_EQ(texts(*stage.uniforms[1].arraySize), "2");
    EXPECT_EQ(texts(*stage.uniforms[2].initializer), "max ( 1.0 , N )");
    // These are w, v and the `s` declared behind the body of struct S; struct T adds no variable.
    ASSERT_EQ(stage.globals.size(), 3U);
    // An unsized array has a size list that is present but empty, unlike `v`, which has none.
    EXPECT_TRUE(stage.globals[0].arraySize && stage.globals[0].arraySize->empty());
    EXPECT_FALSE(stage.globals[1].arraySize);
    EXPECT_EQ(stage.globals[2].type, "S");
    ASSERT_EQ(stage.structs.size(), 2U);
    ASSERT_EQ(stage.structs[0].fields.size(), 1U);
    EXPECT_EQ(stage.structs[0].fields[0].type, "vec3");
    EXPECT_EQ(stage.structs[0].fields[0].name, "p");

    // The prototype `float f(float);` is not recorded, so the four are f, main, g and h.
    ASSERT_EQ(stage.functions.size(), 4U);
    EXPECT_EQ(stage.functions[0].name, "f");
    EXPECT_EQ(texts(stage.functions[0].body), "{ return x * g_Color . x ; }");
    // The semantic `: SV_Target` is skipped without disturbing the body or the return type.
    EXPECT_EQ(stage.functions[1].returnType, "float4");
    // `(void)` means no parameters, not one unnamed parameter of type void.
    EXPECT_TRUE(stage.functions[2].parameters.empty());
    const auto& parameters = stage.functions[3].parameters;
    ASSERT_EQ(parameters.size(), 3U);
    EXPECT_EQ(parameters[0].direction, WEParsedStage::Parameter::Direction::inout);
    EXPECT_EQ(texts(*parameters[0].arraySize), "4");
    // The second parameter, `const S`, has a type and no name, which must be accepted with an
    // empty name.
    EXPECT_TRUE(parameters[1].isConst);
    EXPECT_EQ(parameters[1].name, "");
    EXPECT_EQ(parameters[2].direction, WEParsedStage::Parameter::Direction::in);
    EXPECT_EQ(parameters[2].name, "y");

    // Bodies, sizes and initializers count as uses; struct members do not.
    EXPECT_EQ(stage.usedIdentifiers, (std::set<std::string>{"max", "N", "return", "x", "g_Color"}));
}

TEST(WEShaderParserTest, Failures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The messages are compared whole, so any rewording in the parser has to be repeated here. The
    // quoted tokens also show where the cursor stood. In `float x[4)];` the size already ends at
    // the parenthesis, because brackets are counted without regard to kind, and the leftover `]`
    // stands where a semicolon is expected. The last case checks the cut at 20 characters: one
    // quote mark and 19 letters remain.
    const Case cases[] = {
        {"float x : TEXCOORD0;", "vertex shader: HLSL semantics are not supported (near \"float x : TEXCOORD0 ;\")"},
        {"layout(location=0) in vec3 p;",
         "vertex shader: layout qualifiers are not supported (near \"layout ( location =\")"},
        {"}", "vertex shader: expected a type (near \"}\")"},
        {"float", "vertex shader: expected a name (near \"float\")"},
        {"float x", "vertex shader: expected ; (near \"float x\")"},
        {"float x, 1;", "vertex shader: expected a name (near \"float x , 1 ;\")"},
        {"struct { }", "vertex shader: expected a struct name (near \"struct { }\")"},
        {"struct S;", "vertex shader: expected { after struct S (near \"struct S ;\")"},
        // A structure holds typed fields and nothing else.
        {"struct S { float x; float f() { return x; } };",
         "vertex shader: struct S: function f is declared (near \"(\"); a struct may only declare typed fields"},
        {"struct S { S() {} };",
         "vertex shader: struct S: a constructor or function is declared (near \"(\"); a struct "
         "may only declare typed fields"},
        {"struct S { float x = 1.0; };",
         "vertex shader: struct S: field x is given a value (near \"=\"); a struct may only declare typed fields"},
        {"struct S { for (;;) {} };",
         "vertex shader: struct S: a constructor or function is declared (near \"(\"); a struct may only declare "
         "typed fields"},
        {"struct S { float a[]; };",
         "vertex shader: struct S: field a needs a fixed size (near \"[\"); a struct may only declare typed fields"},
        {"struct S { float a[i++]; };",
         "vertex shader: struct S: the size of field a is not a constant (near \"++\"); a struct may only declare "
         "typed fields"},
        {"struct S { };",
         "vertex shader: struct S: a struct needs at least one field (near \"{\"); a struct may only "
         "declare typed fields"},
        {"struct S { struct T { float y; } t; };",
         "vertex shader: struct S: expected the type of a field (near \"struct\"); a struct may only declare typed "
         "fields"},
        {"void f() return;", "vertex shader: expected { after f(...) (near \"f ( ) return ;\")"},
        {"void f() { (", "vertex shader: unbalanced brackets"},
        {"float x[4)];", "vertex shader: expected ; (near \"[ 4 ) ] ;\")"},
        {"void f(float x = 1.0) {}", "vertex shader: unsupported parameter syntax in f"},
        {"void f(float a,) {}", "vertex shader: bad parameter list of f"},
        {"void f(const) {}", "vertex shader: bad parameter list of f"},
        {"void f(1) {}", "vertex shader: bad parameter list of f"},
        {"void f(float x[2][3]) {}", "vertex shader: unsupported parameter syntax in f"},
        {"float s = \"text\";", "vertex shader: unexpected \"text\""},
        {"# x", "vertex shader: unexpected #"},
        {"float \xC3\xA9;", "vertex shader: unexpected \xC3\xA9"},
        {"\"" + std::string(30, 'a') + "\"", "vertex shader: unexpected \"" + std::string(19, 'a')},
    };
    for (const auto& testCase : cases) {
        // The source is added to the output so that a failing row can be found.
        EXPECT_EQ(errorOf([&] { (void)parsed(testCase.text); }), testCase.message) << testCase.text;
    }
    // The prefix of the message must follow the stage passed in.
    EXPECT_EQ(errorOf([] { (void)parsed("float x : A;", WEShaderStage::fragment); }),
              "fragment shader: HLSL semantics are not supported (near \"float x : A ;\")");
}

// `a b ;` is a complete declaration, then `c` is read as a type and `1` fails as a name with
// index_ at 4. The quote therefore covers positions 1 to 7, leaving out `a`, `g` and `h`.
TEST(WEShaderParserTest, NearContextSpansThreeTokensEachSide) {
    // The error is at the fifth token ("1"): the second to the eighth are quoted.
    EXPECT_EQ(errorOf([] { (void)parsed("a b ; c 1 d e f g h"); }),
              "vertex shader: expected a name (near \"b ; c 1 d e f\")");
}

TEST(WEShaderParserTest, OverloadLimit) {
    // The leading prototype must not count, or the 64 definitions below would already exceed the
    // limit.
    std::string text = "float f(float);";
    for (int index = 0; index < 64; ++index) text += "float f(float x) { return x; }";
    EXPECT_EQ(parsed(text).functions.size(), 64U);
    // The 65th definition fails after its body has been consumed, so the cursor is at the end of
    // the input and only the three tokens before it are quoted.
    EXPECT_EQ(errorOf([&] { (void)parsed(text + "float f() { return 0; }"); }),
              "vertex shader: more than 64 overloads of f (near \"0 ; }\")");
}

// Random soups of shader-ish tokens and directives: every run ends in an error or a
// parsed stage, never a crash, a hang or a runaway allocation.
TEST(WEShaderParserTest, RandomTokenSoupsEndInAnErrorOrAStage) {
    // The list mixes harmless tokens with awkward ones: macros that refer to themselves,
    // conditionals without an end, comment marks without a partner and a line continuation. Pieces
    // that hold a directive start with a line break, since a directive must begin its line.
    const std::vector<std::string> pieces{"uniform",
                                          "float",
                                          "vec4",
                                          "sampler2D",
                                          "g_Texture1",
                                          "x",
                                          "y",
                                          "F",
                                          "G",
                                          "(",
                                          ")",
                                          "[",
                                          "]",
                                          "{",
                                          "}",
                                          ";",
                                          ",",
                                          "=",
                                          "+",
                                          "*",
                                          "/",
                                          "##",
                                          "#",
                                          "1",
                                          "0x1F",
                                          "08",
                                          "1.5",
                                          "\"s\"",
                                          "\n",
                                          "\n#define F(a) a a\n",
                                          "\n#define G F(G)\n",
                                          "\n#if ",
                                          "\n#elif ",
                                          "\n#else\n",
                                          "\n#endif\n",
                                          "\n#ifdef F\n",
                                          "\n#include \"x\"\n",
                                          "\n#undef F\n",
                                          "defined",
                                          "struct",
                                          "void",
                                          "in",
                                          "out",
                                          "//{\"a\":1}",
                                          "/*",
                                          "*/",
                                          "\\\n",
                                          "?",
                                          ":",
                                          "..."};
    // The fixed seed repeats the same sources on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240607);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 200);
    int stages = 0;
    int errors = 0;
    for (int run = 0; run < 300; ++run) {
        std::string text;
        const int count = length(random);
        // The space keeps neighbouring pieces apart; without it `x` and `1` would merge into the
        // single name `x1`.
        for (int index = 0; index < count; ++index) text += pieces[pick(random)] + " ";
        try {
            // The callback answers every include name with the same text, so includes resolve and
            // may redefine F halfway through a source. The real translator limits apply, which
            // bounds the work a run can cause.
            WEShaderPreprocessor preprocessor(
                {}, [](const std::string&) { return std::optional<std::string>("#define F(a) a\nfloat z;"); }, nullptr,
                WEShaderLimits::translator());
            preprocessor.process(text, "<main>", 0);
            (void)WEShaderParser(preprocessor.takeOutput(), WEShaderStage::fragment).parse();
            // Reached only if neither the preprocessor nor the parser throws.
            ++stages;
        } catch (const WEShaderError&) {
            // No other exception type is caught, so a std::out_of_range, for example, would escape
            // and fail the test.
            ++errors;
        }
    }
    EXPECT_EQ(stages + errors, 300);
    // Guards against a setup in which the error path is never taken; the number of parsed stages
    // is left open.
    EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace vorlith
