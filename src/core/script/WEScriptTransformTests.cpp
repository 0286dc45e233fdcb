/*
 * Feeds short scripts to the transform and checks what comes back: body text, parameters, imports,
 * exports, recorded facts, or the message and line of a failure. Two tests compare a whole body
 * with the frame around it, while the others search for the fragment at stake, so they don't
 * depend on the rest of the layout. The quoting helper has its own test at the end. The tests
 * share only the constant frame strings and can run in any order.
 */
#include "core/script/WEScriptTransform.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// The frame is spelled out again instead of read from the header's constants, so a change to it
// there fails the whole-body comparisons until it is repeated here.
const std::string bodyStart = "'use strict';return (function(__weRun){'use strict';if(!__weRun)return;";
const std::string exportsStart = "\n;return Object.freeze({__proto__:null,";
const std::string bodyEnd = "});})(arguments.length!==0)";

TEST(WEScriptTransformTests, AModuleWithoutImportsOrExportsRunsAsItStands) {
    const auto output = WEScriptTransform::transform("let a = 1;");
    EXPECT_EQ(output.parameters, (std::vector<std::string>{"thisLayer", "thisObject"}));
    EXPECT_TRUE(output.imports.empty());
    EXPECT_TRUE(output.exports.empty());
    EXPECT_EQ(output.body, bodyStart + "let a = 1;" + exportsStart + bodyEnd);
}

TEST(WEScriptTransformTests, ImportsBecomeParametersAndAPrologue) {
    auto output = WEScriptTransform::transform("import * as WEMath from 'WEMath';\nx;");
    EXPECT_EQ(output.parameters.back(), "__weImp0");
    EXPECT_EQ(output.imports, std::vector<std::string>{"WEMath"});
    EXPECT_EQ(output.body,
              bodyStart + "const WEMath=__weImp0;" + std::string(33, ' ') + "\nx;" + exportsStart + bodyEnd);

    // The first declaration has no semicolon and ends at the line break. `import 'side'` binds no
    // name, yet its module still takes a place in the import list.
    output = WEScriptTransform::transform("import a, { b as c, 'd e' as f } from \"m\"\nimport 'side';");
    EXPECT_EQ(output.imports, (std::vector<std::string>{"m", "side"}));
    EXPECT_NE(output.body.find("const a=__weImp0.default;const c=__weImp0[\"b\"];const f=__weImp0[\"d e\"];"),
              std::string::npos);
    EXPECT_TRUE(output.strings.empty()) << "literals inside import declarations are skipped";
}

TEST(WEScriptTransformTests, ExportsBecomeSortedGetters) {
    auto output = WEScriptTransform::transform("export function update(v) { return v; }");
    EXPECT_EQ(output.exports, std::vector<std::string>{"update"});
    // Seven spaces are expected: six for the blanked keyword and the one that already stood before
    // `function`.
    EXPECT_NE(output.body.find("       function update(v)"), std::string::npos) << "six spaces for 'export'";
    EXPECT_NE(output.body.find("get \"update\"(){return update}"), std::string::npos);

    output = WEScriptTransform::transform("export default 5");
    EXPECT_EQ(output.exports, std::vector<std::string>{"default"});
    // A default expression has no name of its own for the getter to return, so it is stored in
    // `__default`.
    EXPECT_NE(output.body.find("var __default = 5"), std::string::npos);

    output = WEScriptTransform::transform("export const a = f(1, 2), b = 3;");
    // The comma inside `f(1, 2)` is nested in brackets and must not be taken for the start of
    // another declarator.
    EXPECT_EQ(output.exports, (std::vector<std::string>{"a", "b"}));

    // The source lists `default` before `b`, but the output is sorted by exported name. The getter
    // is named after the export and returns the local variable, here `a` for `default`.
    output = WEScriptTransform::transform("let a, b; export { a as default, b };");
    EXPECT_EQ(output.exports, (std::vector<std::string>{"b", "default"}));
    EXPECT_NE(output.body.find("get \"b\"(){return b},get \"default\"(){return a}"), std::string::npos);

    // A named default function keeps its name. The line break after `x = 1` ends that export, so
    // `y` stays private.
    output = WEScriptTransform::transform("export default function named() {}\nexport let x = 1\nlet y");
    EXPECT_EQ(output.exports, (std::vector<std::string>{"default", "x"}));
    EXPECT_NE(output.body.find("get \"default\"(){return named}"), std::string::npos);
}

TEST(WEScriptTransformTests, RecordsWhatTheRestOfTheSystemAsksAbout) {
    // One plain literal or one plain identifier as the argument doesn't count as a computed layer
    // name, and a call through `?.` is recorded like one through a dot. The two long strings lie
    // on either side of `maxNamedLength`, which is itself still accepted.
    const auto output = WEScriptTransform::transform(
        "thisScene.getLayer('a'); thisScene.getLayer(n); thisScene?.createLayer({});\n"
        "let s = '" +
        std::string(256, 'x') + "', t = \"" + std::string(257, 'y') + "\";\n" + "o.input; ");
    EXPECT_EQ(output.calls, (std::set<std::string>{"createLayer", "getLayer"}));
    EXPECT_FALSE(output.computesLayerNames);
    EXPECT_TRUE(output.strings.contains(std::string(256, 'x')));
    EXPECT_FALSE(output.strings.contains(std::string(257, 'y')));
    EXPECT_FALSE(output.mentionsInput) << "a member named input is not the global";

    for (const char* computed : {"getLayer('a' + n)", "getLayer(3)", "getLayer()"}) {
        EXPECT_TRUE(WEScriptTransform::transform(std::string("thisScene.") + computed).computesLayerNames) << computed;
    }
    // An object key counts as a mention although it reads no global, unlike the member after a dot
    // above.
    EXPECT_TRUE(WEScriptTransform::transform("let q = { input: 1 }").mentionsInput);
}

TEST(WEScriptTransformTests, SlashesTemplatesAndCommentsLexAsJavaScriptDoes) {
    EXPECT_NO_THROW(WEScriptTransform::transform("a / b / c"));
    // After `return` a slash starts a regular expression, so the brace inside it must not close
    // the function.
    EXPECT_NO_THROW(WEScriptTransform::transform("function f() { return /}/g; }"));
    // A slash within a character class doesn't end the expression, whereas one after a closing
    // bracket is a division.
    EXPECT_NO_THROW(WEScriptTransform::transform("x = /[/]}/; (a) / 2"));
    // The first closing brace ends the object literal, not the substitution, so the lexer has to
    // track nesting.
    EXPECT_NO_THROW(WEScriptTransform::transform("`a${ {b: 1}.b }c` ; export const z = 1"));
    // In the middle of a line this is a decrement and a comparison; the same characters at the
    // start of a line are rejected in the next test.
    EXPECT_NO_THROW(WEScriptTransform::transform("a --> b"));
    EXPECT_EQ(WEScriptTransform::transform("`${`${'}'}`}` \n export let q").exports, std::vector<std::string>{"q"});
}

// The message is compared without the "line N: " prefix that the exception's text form carries,
// and lines count from 1.
struct BadModule {
    const char* source;
    const char* message;
    std::int64_t line;
};

TEST(WEScriptTransformTests, BadModulesFailWithTheirLine) {
    // Unclosed constructs that run to the end of the source report the line where it ends, as with
    // the template literal and the open bracket. The last case shows that a CRLF pair counts as
    // one line break.
    const BadModule cases[] = {
        {"/* open", "unterminated comment", 1},
        {"\n'abc", "unterminated string", 2},
        {"'a\nb'", "line break in a string", 1},
        {"`abc\n", "unterminated template literal", 2},
        {"x = /abc\n/", "unterminated regular expression", 1},
        {"<!-- x", "HTML-like comment <!--", 1},
        {"a\n--> x", "HTML-like comment -->", 2},
        {"a)", "a closing bracket without its opening one", 1},
        {"`${a", "unterminated template substitution", 1},
        {"(\n", "brackets don't balance", 2},
        {"import * from 'x'", "bad namespace import", 1},
        {"import { 3 } from 'x'", "bad named import", 1},
        {"import { a as 3 } from 'x'", "bad import alias", 1},
        {"import { a b } from 'x'", "bad named import list", 1},
        {"import a 'x'", "import without from 'module'", 1},
        {"export * from 'x'", "export * isn't supported", 1},
        {"export { a } from 'x'", "re-exporting from another module isn't supported", 1},
        {"export const { a } = b", "destructuring exports aren't supported", 1},
        {"export let a = 1, [b] = c", "destructuring exports aren't supported", 1},
        {"export 5", "unsupported export", 1},
        {"export if", "unsupported export 'if'", 1},
        {"export async x", "bad async export", 1},
        {"export function () {}", "an exported function needs a name", 1},
        {"export { 3 }", "bad export list", 1},
        {"export { a as 3 }", "bad export alias", 1},
        {"a;\r\nb;\r\n'x", "unterminated string", 3},
    };
    for (const BadModule& bad : cases) {
        try {
            WEScriptTransform::transform(bad.source);
            // Reached only if no exception was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << bad.source << " transformed";
        } catch (const WEScriptTransform::Failure& failure) {
            EXPECT_EQ(failure.message, bad.message) << bad.source;
            EXPECT_EQ(failure.line, bad.line) << bad.source;
        }
    }
}

TEST(WEScriptTransformTests, BlankingKeepsLinesAndOffsets) {
    const auto output = WEScriptTransform::transform("export\n{ a\u2028}\nlet a");
    // U+2028 is a line terminator in JavaScript, so it survives blanking just as the newlines do,
    // while the letters and braces around it become spaces.
    EXPECT_NE(output.body.find("      \n   \u2028 \nlet a"), std::string::npos);
}

TEST(WEScriptTransformTests, QuotedIsValidJavaScriptAndJson) {
    EXPECT_EQ(WEScriptTransform::quoted("a\"b\\c\nd\re"), "\"a\\\"b\\\\c\\nd\\re\"");
    // Tab takes the numeric form, though JSON has a short escape for it; newline and carriage
    // return above use their short ones.
    EXPECT_EQ(WEScriptTransform::quoted("\t"), "\"\\u0009\"");
    // JSON allows a raw U+2028 in a string but older JavaScript doesn't, hence the escape. Other
    // non-ASCII text passes unchanged.
    EXPECT_EQ(WEScriptTransform::quoted("\u2028 é"), "\"\\u2028 é\"");
}

}  // namespace
}  // namespace vorlith
