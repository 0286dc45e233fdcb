/*
 * Runs the scanner on small shader texts and compares the declarations it collects. The `Scan`
 * helper serves includes from a map, records the names asked for and makes the calls in the needed
 * order: vertex text, fragment text, then the tested formats. A scanner accumulates, so
 * independent inputs get a `Scan` of their own. The later tests cover slots that are too high,
 * repeated includes and the limits.
 */
#include "core/shader/WEDeclarationScanner.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using Combo = WEShaderProgram::Combo;
using TextureCombo = WEShaderProgram::TextureCombo;

// The include callback captures `this`, so a Scan has to stay where it was built: in a copy or a
// moved object the callback would still refer to the first one.
struct Scan {
    explicit Scan(std::map<std::string, std::string> files = {}, WEShaderLimits limits = WEShaderLimits::translator())
        : files(std::move(files)),
          scanner(
              [this](const std::string& name) -> std::optional<std::string> {
                  asked.push_back(name);
                  // The constructor's parameter is also called `files` and hides the member, which
                  // is why `this->` is needed. The parameter has been moved from by the time the
                  // callback runs.
                  const auto found = this->files.find(name);
                  if (found == this->files.end()) return std::nullopt;
                  return found->second;
              },
              limits) {}

    // Both stages are scanned at depth 0 and share one scanner, so the vertex text wins over the
    // fragment text for duplicates.
    WEShaderDeclarations operator()(std::string_view vertex, std::string_view fragment = "") {
        scanner.scan(vertex, 0);
        scanner.scan(fragment, 0);
        scanner.addTestedFormats();
        return scanner.declarations();
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    WEDeclarationScanner scanner;
};

Combo combo(std::string name, std::int64_t value, bool off, std::string json) {
    return Combo{.name = std::move(name), .defaultValue = value, .off = off, .annotationJSON = std::move(json)};
}

TextureCombo textureCombo(std::string sampler, std::optional<std::int64_t> index, std::string name,
                          TextureCombo::Kind kind) {
    return TextureCombo{.sampler = std::move(sampler), .index = index, .combo = std::move(name), .kind = kind};
}

TEST(WEDeclarationScannerTest, ReadsComboDeclarations) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string line;
        std::vector<Combo> expected;
    };
    // The expected JSON is the text as written, so the [COMBO_OFF] case keeps its two trailing
    // blanks. 01, unquoted keys, Infinity and NaN show that the annotation reader accepts more
    // than strict JSON. A marker with no usable combo name, or with an annotation that is no
    // object, yields nothing.
    const Case cases[] = {
        {R"(// [COMBO] {"combo":"blur","default":2})", {combo("BLUR", 2, false, R"({"combo":"blur","default":2})")}},
        {R"(  //	[COMBO_OFF]   {"combo":"blur","default":2}  )",
         {combo("BLUR", 2, true, R"({"combo":"blur","default":2}  )")}},
        {R"(// [COMBO] {"combo":"a","default":"3"})", {combo("A", 3, false, R"({"combo":"a","default":"3"})")}},
        {R"(// [COMBO] {"combo":"a","default":"-3"})", {combo("A", -3, false, R"({"combo":"a","default":"-3"})")}},
        {R"(// [COMBO] {"combo":"a","default":"+4"})", {combo("A", 4, false, R"({"combo":"a","default":"+4"})")}},
        {R"(// [COMBO] {"combo":"a","default":"x"})", {combo("A", 0, false, R"({"combo":"a","default":"x"})")}},
        {R"(// [COMBO] {"combo":"a"})", {combo("A", 0, false, R"({"combo":"a"})")}},
        {R"(// [COMBO] {"combo":"a","default":01})", {combo("A", 1, false, R"({"combo":"a","default":01})")}},
        {R"(// [COMBO] {"combo":"a","default":-2.7})", {combo("A", -2, false, R"({"combo":"a","default":-2.7})")}},
        {R"(// [COMBO] {"combo":"a","default":true})", {combo("A", 1, false, R"({"combo":"a","default":true})")}},
        {R"(// [COMBO] {"combo":"a","default":null})", {combo("A", 0, false, R"({"combo":"a","default":null})")}},
        // Converting these to an integer would be undefined: they saturate (NaN gives 0).
        {R"(// [COMBO] {"combo":"a","default":1e300})",
         {combo("A", largest, false, R"({"combo":"a","default":1e300})")}},
        {R"(// [COMBO] {"combo":"a","default":-1e300})",
         {combo("A", smallest, false, R"({"combo":"a","default":-1e300})")}},
        {R"(// [COMBO] {combo:"a",default:Infinity})", {combo("A", largest, false, R"({combo:"a",default:Infinity})")}},
        {R"(// [COMBO] {combo:"a",default:NaN})", {combo("A", 0, false, R"({combo:"a",default:NaN})")}},
        {R"(// [COMBO] {"combo":"a","default":18446744073709551615})",
         {combo("A", largest, false, R"({"combo":"a","default":18446744073709551615})")}},
        {R"(// [COMBO] {"combo":""})", {}},
        {R"(// [COMBO] {"combo":1})", {}},
        {R"(// [COMBO] [1])", {}},
        {R"(// [COMBO] {broken)", {}},
        {R"(// COMBO {"combo":"a"})", {}},
    };
    for (const auto& testCase : cases) {
        // The cases reuse the names "blur" and "a", so with a shared scanner the first one would
        // hide the others.
        Scan scan;
        EXPECT_EQ(scan(testCase.line).combos, testCase.expected) << testCase.line;
    }
}

TEST(WEDeclarationScannerTest, FirstDeclarationWinsAcrossStages) {
    Scan scan;
    // "blur" and "BLUR" meet after uppercasing, so the fragment's default of 5 is dropped. The
    // line after it still adds X, as a duplicate ends only its own comment.
    const auto declarations = scan("// [COMBO] {\"combo\":\"blur\",\"default\":1}\n",
                                   "// [COMBO] {\"combo\":\"BLUR\",\"default\":5}\n// [COMBO] {\"combo\":\"x\"}");
    EXPECT_EQ(declarations.combos, (std::vector<Combo>{combo("BLUR", 1, false, "{\"combo\":\"blur\",\"default\":1}"),
                                                       combo("X", 0, false, "{\"combo\":\"x\"}")}));
}

TEST(WEDeclarationScannerTest, ReadsTextureCombos) {
    using Kind = TextureCombo::Kind;
    Scan scan;
    // The second g_Texture1 line adds nothing, as that sampler already has a bound combo.
    // g_Texture3 has an empty name and a zero flag, and g_Color is no texture. TEX5FORMAT is
    // tested without a declared g_Texture5, and TEX6FORMAT stands only in an #ifdef, which does
    // not count as a test.
    const auto declarations = scan(
        "uniform sampler2D g_Texture1; // {\"combo\":\"mask\",\"formatcombo\":true}\n"
        "uniform sampler2D g_Mask; // {\"combo\":\"other\",\"formatcombo\":1}\n"
        "uniform sampler2D g_Texture1; // {\"combo\":\"again\"}\n"
        "uniform sampler2D g_Texture3; // {\"combo\":\"\",\"formatcombo\":0}\n"
        "uniform sampler2D g_Texture4; // {\"combo\":\"t4\",\"formatcombo\":07}\n"
        "uniform vec4 g_Color; // {\"combo\":\"no\"}\n"
        "uniform sampler2D g_Texture2;\n"
        "#if TEX2FORMAT == 1 || TEX5FORMAT\n#endif\n#ifdef TEX6FORMAT\n#endif\n"
        "uniform sampler2D g_Texture6;\n");
    // Entries from comments come first in text order, a sampler's bound combo before its format
    // combo. TEX2FORMAT is last because `addTestedFormats` adds it.
    EXPECT_EQ(declarations.textureCombos, (std::vector<TextureCombo>{
                                              textureCombo("g_Texture1", 1, "MASK", Kind::bound),
                                              textureCombo("g_Texture1", 1, "TEX1FORMAT", Kind::format),
                                              textureCombo("g_Mask", std::nullopt, "OTHER", Kind::bound),
                                              textureCombo("g_Texture4", 4, "T4", Kind::bound),
                                              textureCombo("g_Texture4", 4, "TEX4FORMAT", Kind::format),
                                              textureCombo("g_Texture2", 2, "TEX2FORMAT", Kind::format),
                                          }));
    // g_Mask carries no slot number, which is different from a slot that is too high and so leaves
    // no refusal.
    EXPECT_EQ(scan.scanner.refusal(), std::nullopt);
}

TEST(WEDeclarationScannerTest, TestedFormatsComeLastInSlotOrder) {
    Scan scan;
    // Slot 3 is declared in the vertex text and tested in the fragment text, so the match works
    // only after both scans. The #elif without an #if counts too, since directives are not paired.
    // Slot 3 comes out first although 7 was declared first.
    const auto declarations =
        scan("uniform sampler2D g_Texture7;\nuniform sampler2D g_Texture3;\n#elif TEX7FORMAT\n", "#if TEX3FORMAT\n");
    ASSERT_EQ(declarations.textureCombos.size(), 2U);
    EXPECT_EQ(declarations.textureCombos[0].combo, "TEX3FORMAT");
    EXPECT_EQ(declarations.textureCombos[1].combo, "TEX7FORMAT");
}

TEST(WEDeclarationScannerTest, RefusesSlotsThatCanNeverBeBound) {
    Scan scan;
    // 15 is the last usable slot. g_Texture16 keeps its bound combo with an absent index but gets
    // no format combo, and its format test is dropped.
    const auto declarations = scan(
        "uniform sampler2D g_Texture15;\n"
        "uniform sampler2D g_Texture16; // {\"combo\":\"high\",\"formatcombo\":true}\n"
        "uniform sampler2D g_Texture31;\n#if TEX16FORMAT || TEX15FORMAT\n");
    EXPECT_EQ(declarations.textureCombos,
              (std::vector<TextureCombo>{
                  textureCombo("g_Texture16", std::nullopt, "HIGH", TextureCombo::Kind::bound),
                  textureCombo("g_Texture15", 15, "TEX15FORMAT", TextureCombo::Kind::format),
              }));
    // g_Texture31 is too high as well, but the refusal names the first sampler met. The assertion
    // comes first because the next line dereferences the optional.
    ASSERT_TRUE(scan.scanner.refusal());
    EXPECT_EQ(scan.scanner.refusal()->message(), "sampler g_Texture16: more than 16 texture slots");
}

TEST(WEDeclarationScannerTest, FollowsIncludesOnceWithinTheLimits) {
    Scan scan({{"common.h", "// [COMBO] {\"combo\":\"c\"}\n#include \"common.h\"\n#include \" nested.h \""},
               {"nested.h", "// [COMBO] {\"combo\":\"n\"}"}});
    // common.h includes itself, and the later mentions of it are skipped as already seen, the one
    // under #if 0 for that reason and not because its branch is inactive.
    const auto declarations = scan(
        "#include \"common.h\"\n#include \"missing.h\"\n#if 0\n#include \"common.h\"\n#endif", "#include \"common.h\"");
    EXPECT_EQ(scan.asked, (std::vector<std::string>{"common.h", "nested.h", "missing.h"}));
    // The missing file is counted as well: common.h, nested.h and missing.h make 3.
    EXPECT_EQ(scan.scanner.includes(), 3);
    ASSERT_EQ(declarations.combos.size(), 2U);
    EXPECT_EQ(declarations.combos[1].name, "N");

    WEShaderLimits limits = WEShaderLimits::translator();
    // With the limit used up by a.h, the callback is not even asked for b.h.
    limits.maxIncludes = 1;
    Scan counted({{"a.h", "// [COMBO] {\"combo\":\"a\"}"}, {"b.h", "// [COMBO] {\"combo\":\"b\"}"}}, limits);
    EXPECT_EQ(counted("#include \"a.h\"\n#include \"b.h\"").combos.size(), 1U);
    EXPECT_EQ(counted.asked, (std::vector<std::string>{"a.h"}));
}

TEST(WEDeclarationScannerTest, SkipsTextsBeyondTheLimits) {
    std::map<std::string, std::string> files;
    // Each file declares one combo and includes the next, so f1 is read at depth 1 and f16 at
    // depth 16, which gives the 16 combos expected below.
    for (int level = 1; level <= 17; ++level) {
        files["f" + std::to_string(level)] = "// [COMBO] {\"combo\":\"L" + std::to_string(level) + "\"}\n#include \"f" +
                                             std::to_string(level + 1) + "\"";
    }
    Scan deep(files);
    EXPECT_EQ(deep("#include \"f1\"").combos.size(), 16U);  // f17 lies at depth 17

    // The annotation line has 25 bytes with its newline, so `fits` ends 5 bytes below 1048576.
    const std::string padding(1048576 - 30, ' ');
    Scan sized;
    const std::string fits = padding + "// [COMBO] {\"combo\":\"a\"}\n";
    ASSERT_LE(fits.size(), 1048576U);
    EXPECT_EQ(sized(fits).combos.size(), 1U);
    Scan over;
    // Blanks bring the text to 1048577 bytes, one too many. The annotation still lies within the
    // first 1048576, so the 0 shows that such a text is skipped whole and not cut short.
    EXPECT_EQ(over(fits + std::string(1048577 - fits.size(), ' ')).combos.size(), 0U);
}

}  // namespace
}  // namespace vorlith
