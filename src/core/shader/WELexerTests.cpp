/*
 * Checks the lexer in both directions: bytes to tokens with their spacing, tokens to text, and the
 * round trip through both. Expected tokens are written as compact strings, so a wrong kind, text
 * or space shows in one comparison.
 */
#include "core/shader/WELexer.h"

#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::lex;

// "kind:text:space" for each token, with kinds i n p s o.
std::string described(const std::vector<WEToken>& tokens) {
    // The letter is picked by the numeric value of the kind, so "inpso" must follow the order of
    // WEToken::Kind. The last part is 0 for no space, 1 for a blank and 2 for a line break.
    std::string text;
    for (const auto& token : tokens) {
        if (!text.empty()) text.push_back(' ');
        text.push_back("inpso"[static_cast<int>(token.kind)]);
        text += ":" + token.text + ":" + std::to_string(token.space);
    }
    return text;
}

TEST(WELexerTest, CutsBytesIntoTokens) {
    struct Case {
        std::string_view input;
        std::uint8_t firstSpace;
        std::string expected;
    };
    // Most cases sit on a boundary between rules. "a+++b" takes "++" before "+"; "1e+5" keeps its
    // sign while "e+5" does not, as it starts with a letter. An open string stops at the line
    // break, and the quote left over opens another. The NUL input needs an explicit length, since
    // a plain literal would end before it.
    const Case cases[] = {
        {"a+++b", 0, "i:a:0 p:++:0 p:+:0 i:b:0"},
        {"x<<=2", 0, "i:x:0 p:<<=:0 n:2:0"},
        {"a..b", 0, "i:a:0 p:.:0 p:.:0 i:b:0"},
        {"1e+5 0x1p-3 1.5f", 0, "n:1e+5:0 n:0x1p-3:1 n:1.5f:1"},
        {"1+5", 0, "n:1:0 p:+:0 n:5:0"},
        {"e+5", 0, "i:e:0 p:+:0 n:5:0"},
        {".5 2u 1.x", 0, "n:.5:0 n:2u:1 n:1.x:1"},
        {"\"abc", 0, "s:\"abc:0"},
        {"\"a\\\"b\"", 0, "s:\"a\\\":0 i:b:0 s:\":0"},
        {"\"ab\ncd\"", 0, "s:\"ab:0 i:cd:2 s:\":0"},
        {"\tx", 0, "i:x:1"},
        {"\tx", 2, "i:x:2"},
        {"x \n y", 0, "i:x:0 i:y:2"},
        {"\xC3\xA9t\xC3\xA9", 0, "o:\xC3\xA9:0 i:t:0 o:\xC3\xA9:0"},
        {"\xFF", 0, "o:\xEF\xBF\xBD:0"},
        {std::string_view("\0", 1), 0, std::string("p:") + '\0' + ":0"},
        {"a->b::c##d", 0, "i:a:0 p:->:0 i:b:0 p::::0 i:c:0 p:##:0 i:d:0"},
        {"", 1, ""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(described(lex(testCase.input, testCase.firstSpace)), testCase.expected) << testCase.input;
    }
}

// The range 3 to 5 of "ab cd ef" is "cd". The token already in the vector must survive, and the
// new one takes the space passed in rather than the blank before it in the source.
TEST(WELexerTest, TokenizesOnlyTheGivenRangeAndAppends) {
    std::vector<WEToken> tokens = lex("keep");
    WELexer::tokenize("ab cd ef", 3, 5, WEToken::lineBreak, tokens);
    EXPECT_EQ(described(tokens), "i:keep:1 i:cd:2");
    WELexer::tokenize("1.5", 0, 2, WEToken::noSpace, tokens);  // "." at the range end stays a number part
    EXPECT_EQ(tokens.back().text, "1.");
}

TEST(WELexerTest, JoinSeparatesOnlyWhatWouldReadBackDifferently) {
    const auto token = [](WEToken::Kind kind, std::string text, std::uint8_t space = 0) {
        return WEToken{.kind = kind, .text = std::move(text), .space = space, .hide = nullptr, .line = 0};
    };
    using K = WEToken::Kind;
    struct Case {
        std::vector<WEToken> tokens;
        std::string expected;
    };
    // "+" and "-" stay together because "+-" is no token, while "<" and "<=" are parted because
    // they would read as "<<=". The case with spaces 1 and 2 shows that recorded space is written
    // even before the first token.
    const Case cases[] = {
        {{token(K::identifier, "a"), token(K::identifier, "b")}, "a b"},
        {{token(K::punctuator, "-"), token(K::punctuator, "-")}, "- -"},
        {{token(K::punctuator, "<"), token(K::punctuator, "<=")}, "< <="},
        {{token(K::punctuator, "<<"), token(K::punctuator, "=")}, "<< ="},
        {{token(K::number, "1"), token(K::punctuator, ".")}, "1 ."},
        {{token(K::number, "1"), token(K::punctuator, "-")}, "1 -"},
        {{token(K::identifier, "f"), token(K::punctuator, "(")}, "f("},
        {{token(K::punctuator, "/"), token(K::punctuator, "*")}, "/ *"},
        {{token(K::punctuator, "/"), token(K::punctuator, "/")}, "/ /"},
        {{token(K::punctuator, "+"), token(K::punctuator, "-")}, "+-"},
        {{token(K::identifier, "a", 1), token(K::identifier, "b", 2)}, " a\nb"},
        {{}, ""},
    };
    for (const auto& testCase : cases) EXPECT_EQ(WELexer::join(testCase.tokens), testCase.expected);
}

TEST(WELexerTest, JoinedTextReadsBackAsTheSameTokens) {
    const auto tokens = lex("float4 main(vec2 uv) { x = a+++b - -c << =d; y = 1.0e-3f+.5 - 2u; z = a/ *p; }");
    std::vector<WEToken> compact = tokens;
    // Clearing the spaces leaves join alone responsible for keeping neighbours such as "- -" and
    // "<< =" apart.
    for (auto& token : compact) token.space = WEToken::noSpace;
    const auto again = lex(WELexer::join(compact));
    // Stops on a different count, as the loop indexes both lists. Space is not compared: the
    // separators join adds come back as blanks where compact had none.
    ASSERT_EQ(again.size(), tokens.size());
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        EXPECT_EQ(again[index].kind, tokens[index].kind);
        EXPECT_EQ(again[index].text, tokens[index].text);
    }
}

}  // namespace
}  // namespace vorlith
