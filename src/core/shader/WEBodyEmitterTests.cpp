/*
 * Checks the text the body emitter writes: short shader snippets are lexed, run through
 * WEBodyEmitter::function against one fixed set of declarations, and compared with the expected
 * lines. context() supplies the declarations, emitBody() strips the outer braces and line() adds
 * the indentation, so the tables hold only statements. Each emitBody() call builds its own context
 * and emitter, so no scope or temporary number carries over from one snippet to the next. The last
 * test calls initializer() directly because it looks for a thrown error instead of text.
 */
#include "core/shader/WEBodyEmitter.h"

#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;
using testing::errorOf;
using testing::lex;

// Columns come before rows, and a vector is a single column: float3 is (float_, 1, 3), while m43
// below has 4 columns of 3 rows.
WEGType numeric(Scalar scalar, std::int64_t columns, std::int64_t rows) {
    return WEGType::makeNumeric(scalar, columns, rows);
}

WETypeContext context() {
    WETypeContext made;
    const auto f = [](std::int64_t rows) { return numeric(Scalar::float_, 1, rows); };
    // The types differ on purpose where a snippet needs a conversion: "dir = col" puts a float4
    // into a float3. "arr" has a known size and "open" has none, so "open.length()" has to stay in
    // the output, whereas the local r[N*2] folds its length to 8.
    made.globals = {{"a", f(3)},
                    {"b", f(3)},
                    {"c", f(1)},
                    {"col", f(4)},
                    {"dir", f(3)},
                    {"uv", f(2)},
                    {"s", f(1)},
                    {"f", f(1)},
                    {"idx", numeric(Scalar::int_, 1, 3)},
                    {"i", numeric(Scalar::int_, 1, 1)},
                    {"j", numeric(Scalar::int_, 1, 1)},
                    {"h", numeric(Scalar::half, 1, 3)},
                    {"bones", numeric(Scalar::float_, 4, 4)},
                    {"m43", numeric(Scalar::float_, 4, 3)},
                    {"m3", numeric(Scalar::float_, 3, 3)},
                    {"flag", numeric(Scalar::bool_, 1, 1)},
                    {"arr", WEGType::makeArray(f(1), 4)},
                    {"open", WEGType::makeArray(f(1), std::nullopt)},
                    {"g_Texture0", WEGType::makeSampler(WEShaderTextureKind::texture2D)}};
    made.structs["S"] = {{"a", f(1)}, {"b", f(3)}};
    // Keep the float overload in front of the float3 one: ScoresOverloads relies on this order to
    // settle a tie, and swapping them would change its expected text.
    made.functions["f1"] = {WETypeContext::Signature{f(1), {{f(1), false}}},
                            WETypeContext::Signature{f(3), {{f(3), false}}}};
    // The true flag marks a by-reference parameter. g returns a value and p returns nothing, so
    // together they cover hoisting with and without a result temporary.
    made.functions["g"] = {WETypeContext::Signature{f(1), {{f(3), true}}}};
    made.functions["p"] = {WETypeContext::Signature{WEGType::makeVoid(), {{f(1), true}}}};
    made.constants["N"] = 4;
    return made;
}

// The statements of a body written at the top level, without the braces.
std::string emitBody(const std::string& body, const std::optional<WEGType>& returnType = std::nullopt) {
    // The context needs a named variable that outlives the emitter, because the emitter keeps only
    // a reference to it.
    const WETypeContext types = context();
    WEBodyEmitter emitter(types);
    const auto tokens = lex("{ " + body + " }");
    std::string text = emitter.function(tokens, {}, returnType);
    // Cuts the opening brace with its newline (2 characters) from the front, and four spaces with
    // the closing brace (5 characters) from the back. A text of 30 characters thus yields the 23
    // that start at position 2.
    return text.substr(2, text.size() - 2 - 5);
}

// Eight spaces is the depth of a body's outermost statements. Deeper lines bring their further
// four spaces in the argument, as "    break;" does.
std::string line(const std::string& text) { return "        " + text + "\n"; }

TEST(WEBodyEmitter, WritesStatementsAsThePartShows) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // A condition must be a single bool, so a comparison of two float3 values is folded: "==" with
    // all, "!=" with any. The scalar "c > 0.0" needs no fold.
    const Case cases[] = {
        {"float x = 1.0; x += 2;", line("float x = 1.0;") + line("x += 2;")},
        {"if (a == b) c = 1.0; else if (c > 0.0) c = 2.0;", line("if (all(a == b))") + line("    c = 1.0;") +
                                                                line("else") + line("    if (c > 0.0)") +
                                                                line("        c = 2.0;")},
        {"while (a != b) { break; }", line("while (any(a != b))") + line("{") + line("    break;") + line("}")},
        {"float q[] = {1.0, 2.0, 3.0};", line("float q[3] = {1.0, 2.0, 3.0};")},
        {"float r[N*2]; r[0] = r.length();", line("float r[8];") + line("r[0] = 8;")},
        {"float vertex = 1.0; vertex += 1.0;", line("float vertex_we = 1.0;") + line("vertex_we += 1.0;")},
        {"col.xy = dir; discard;", line("col.xy = dir.xy;") + line("discard_fragment();")},
        {"c = 2f;", line("c = 2.0f;")},
        {"for (int k = 0; k < 3; k++) c += 1.0;", line("for (int k = 0; k < 3; k++)") + line("    c += 1.0;")},
        {"do c++; while (c < 3.0);", line("do") + line("    c++;") + line("while (c < 3.0);")},
        {"switch (i) { case 1: c = 1.0; break; default: c = 0.0; }",
         line("switch (i)") + line("{") + line("    case 1:") + line("    c = 1.0;") + line("    break;") +
             line("    default:") + line("    c = 0.0;") + line("}")},
    };
    for (const auto& testCase : cases) EXPECT_EQ(emitBody(testCase.body), testCase.expected) << testCase.body;
}

TEST(WEBodyEmitter, TypesExpressionsAsThePartShows) {
    // Integer "/" by the constant 2 stays a plain operator, while "%" and "/=" by the variable j
    // go through helpers. "c % i" becomes fmod since c is a float. In "col[i]" the helper's second
    // argument, 4, is the number of components of col.
    const std::pair<const char*, const char*> cases[] = {
        {"c = (a + b).x;", "c = (a + b).x;"},
        {"dir = col;", "dir = col.xyz;"},
        {"dir = idx;", "dir = float3(idx);"},
        {"dir = flag;", "dir = float3(flag);"},
        {"c = dir + col;", "c = (dir + col.xyz).x;"},
        {"dir = idx * dir;", "dir = float3(idx) * dir;"},
        {"dir = idx * 2.0;", "dir = float3(idx) * 2.0;"},
        {"c = c % i;", "c = fmod(c, i);"},
        {"i = i % j;", "i = _we_mod(i, j);"},
        {"i = i / 2;", "i = i / 2;"},
        {"i /= j;", "_we_div_to(i, j);"},
        {"bones = bones * 2;", "bones = bones * float(2);"},
        {"m3 = bones;", "m3 = CAST3X3(bones);"},
        {"flag = flag ^^ flag;", "flag = bool(flag) != bool(flag);"},
        {"col = col.stpq;", "col = col.xyzw;"},
        {"uv = s.xx;", "uv = float2(s);"},
        {"dir.xyzw;", "dir.xyzw;"},
        {"c = col[i] + arr[0.0];", "c = col[_we_index(i, 4)] + arr[int(0.0)];"},
        {"m3 = (float3x3)s;", "m3 = float3x3(float3(s), float3(s), float3(s));"},
        {"i = (int)f;", "i = int(f);"},
        {"dir = flag ? dir : 0.0;", "dir = flag ? dir : float3(0.0);"},
        {"uv = flag ? col : uv;", "uv = flag ? col.xy : uv;"},
        {"c = open.length();", "c = open.length();"},
        {"dir = float3(col);", "dir = float3(col.xyz);"},
        {"m3 = float3x3(bones);", "m3 = CAST3X3(bones);"},
        {"bones = float4x4(bones);", "bones = float4x4(bones);"},
        {"m3 = float3x3(col, col, col);", "m3 = float3x3(col.xyz, col.xyz, col.xyz);"},
        {"c = - -c;", "c = - -c;"},
        {"c = round(c) + roundEven(i);", "c = rint(c) + rint(i);"},
        {"dir = mix(dir, col, 0.5);", "dir = mix(dir, col.xyz, 0.5);"},
        {"dir = clamp(h, 0.0, 1.0);", "dir = clamp(float3(h), 0.0, 1.0);"},
        {"c = dot(dir, col);", "c = dot(dir, col.xyz);"},
        {"col = texSample2D(g_Texture0, col);", "col = texSample2D(g_Texture0, col.xy);"},
        {"col = mul(bones, col);", "col = mul(bones, col);"},
        {"dir = mul(col, m43);", "dir = mul(col, m43);"},
        {"S q = S(1, col);", "S q = S{1, col.xyz};"},
        {"flag = lessThan(a, b).x;", "flag = lessThan(a, b).x;"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(emitBody(body), line(expected)) << body;
    // Stands outside the table because the cut from float4 to float3 comes from the function's
    // return type, which the table cases leave unset.
    EXPECT_EQ(emitBody("return col;", numeric(Scalar::float_, 1, 3)), line("return col.xyz;"));
}

TEST(WEBodyEmitter, HoistsTemporariesForReferenceArguments) {
    // The swizzle v.xyz cannot bind to a reference, so the value is copied into _we_tmp0, passed,
    // and copied back. The call's result waits in _we_tmp1 because the copy back comes after the
    // call, and the last operand of the comma chain is the value assigned to c. The added braces
    // keep both temporaries local to this one statement.
    EXPECT_EQ(emitBody("float4 v = col; c = g(v.xyz);"),
              line("float4 v = col;") + line("{") + line("    float3 _we_tmp0;") + line("    float _we_tmp1;") +
                  line("    c = (_we_tmp0 = v.xyz, _we_tmp1 = g(_we_tmp0), v.xyz = _we_tmp0, _we_tmp1);") + line("}"));
    // A global cannot bind to a thread reference; a void function needs no result temporary.
    EXPECT_EQ(emitBody("p(s);"), line("{") + line("    float _we_tmp0;") +
                                     line("    (_we_tmp0 = s, p(_we_tmp0), s = _we_tmp0);") + line("}"));
    // No hoisting out of a for header.
    EXPECT_EQ(emitBody("float4 v = col; for (g(v.xyz);;) break;"),
              line("float4 v = col;") + line("for (g(v.xyz); ; )") + line("    break;"));
}

TEST(WEBodyEmitter, ScoresOverloads) {
    EXPECT_EQ(emitBody("c = f1(1.0);"), line("c = f1(1.0);"));
    EXPECT_EQ(emitBody("dir = f1(dir);"), line("dir = f1(dir);"));
    // A float4 scores 1 against both: the earlier overload wins, and .x of a float is the float.
    EXPECT_EQ(emitBody("c = f1(col).x;"), line("c = f1(col.x);"));
}

TEST(WEBodyEmitter, InitializerErrors) {
    const WETypeContext types = context();
    WEBodyEmitter emitter(types);
    const auto tokens = lex("1.0 2.0");
    // "1.0" is already a complete initializer, so "2.0" is left over and must be reported instead
    // of dropped. The cast to void discards the nodiscard result.
    EXPECT_EQ(errorOf([&] { (void)emitter.initializer(tokens, numeric(Scalar::float_, 1, 1)); }),
              "unexpected tokens in an initializer");
}

}  // namespace
}  // namespace vorlith
