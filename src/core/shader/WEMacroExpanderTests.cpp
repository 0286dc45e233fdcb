/*
 * Checks macro expansion by feeding lexed definition lines and text to a WEMacroExpander and
 * comparing the resulting tokens, or the message of the error thrown. The Expansion helper defines
 * its macros while it is constructed and then expands on each call, so a test has its whole macro
 * table in place before any text runs. Table tests cover replacement and malformed input. The
 * others push each limit from both sides: input exactly at or just under the limit must pass, and
 * slightly more must fail with the exact message.
 */
#include "core/shader/WEMacroExpander.h"

#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::lex;
using testing::texts;

// Defines each "#define" operand line, then expands `text`.
struct Expansion {
    // Definitions go in one by one in the given order. An error from define leaves the
    // constructor, so a test that expects one has to construct the Expansion inside errorOf.
    explicit Expansion(std::vector<std::string> definitions, WEShaderLimits limits = WEShaderLimits::translator())
        : expander(limits) {
        for (const auto& definition : definitions) expander.define(lex(definition));
    }
    // Returns the tokens themselves, for tests that look at kind, spacing or hide set, which the
    // joined text no longer shows.
    std::vector<WEToken> run(std::string_view text) { return expander.expand(lex(text), 0); }
    std::string operator()(std::string_view text) { return texts(run(text)); }

    WEMacroExpander expander;
};

TEST(WEMacroExpanderTest, ExpandsLikeTheCPreprocessor) {
    struct Case {
        std::vector<std::string> definitions;
        std::string text;
        std::string expected;
    };
    // Operands of ## are pasted unexpanded and the result is scanned again: CAT(ONE,2) gives ONE2
    // although ONE is 1, and gives two once ONE2 is itself a macro. An ordinary parameter is
    // expanded first, so ID(TWO) gives 2. A to B to A stops at the second A, because a name is not
    // replaced inside its own expansion.
    const Case cases[] = {
        {{"X X + 1"}, "X", "X + 1"},
        {{"A B", "B A"}, "A", "A"},
        {{"F(x) x * 2"}, "F", "F"},
        {{"F(x) x * 2"}, "F\n(3)", "3 * 2"},
        {{"F() 1"}, "F()", "1"},
        {{"G(a,b) a"}, "G(1,(2,3))", "1"},
        {{"G(a,b) b"}, "G(1,(2,3))", "( 2 , 3 )"},
        {{"V(fmt, ...) f(fmt, __VA_ARGS__)"}, "V(a)", "f ( a , )"},
        {{"V(fmt, ...) f(fmt, __VA_ARGS__)"}, "V(a, b, c)", "f ( a , b , c )"},
        {{"CAT(a,b) a##b"}, "CAT(x,1)", "x1"},
        {{"CAT(a,b) a##b"}, "CAT(+,=)", "+="},
        {{"CAT(a,b) a##b", "ONE 1"}, "CAT(ONE,2)", "ONE2"},
        {{"CAT(a,b) a##b", "ONE 1", "ONE2 two"}, "CAT(ONE,2)", "two"},
        {{"CAT3(a,b,c) a##b##c"}, "CAT3(x,y,z)", "xyz"},
        {{"H ## a"}, "H", "## a"},
        {{"T a ##"}, "T", "a"},
        {{"ID(x) x", "TWO 2"}, "ID(TWO)", "2"},
        {{"ID(x) x"}, "ID(ID(ID(7)))", "7"},
        {{"F(x) x", "G F"}, "G(5)", "5"},  // a name at the end of a replacement takes arguments after it
        {{"P (x) x"}, "P", "( x ) x"},     // a blank before "(" makes it object-like
        {{"N(x,x) x"}, "N(1,2)", "1"},     // a repeated parameter: the first position wins
        {{"S(x) #x"}, "S(a \"b\")", "\"a \\\"b\\\"\""},
        {{"S(x) #x"}, "S(  a\\b  )", "\"a\\\\b\""},
        {{"S(x) #y"}, "S(1)", "# y"},
        {{"DECL(n) sampler2D n"}, "DECL(g_Mask)", "sampler2D g_Mask"},
        {{"E"}, "a E b", "a b"},
    };
    for (const auto& testCase : cases) {
        // A new expander for each case keeps definitions apart; F, for one, is defined in several
        // ways in this table.
        Expansion expansion(testCase.definitions);
        // The expected strings have one blank between tokens whatever the source spacing, so
        // "(2,3)" comes back as "( 2 , 3 )" and a pasted token shows as one unbroken word.
        EXPECT_EQ(expansion(testCase.text), testCase.expected) << testCase.text;
    }
}

TEST(WEMacroExpanderTest, PasteGivesTheKindOfTheLexedText) {
    Expansion expansion({"CAT(a,b) a##b"});
    const auto dotted = expansion.run("CAT(.,a)");
    // Fatal on failure, so the indexing below never reads an empty result.
    ASSERT_EQ(dotted.size(), 1U);
    EXPECT_EQ(dotted[0].kind, WEToken::Kind::other);
    EXPECT_EQ(dotted[0].text, ".a");
    EXPECT_EQ(expansion.run("CAT(+,=)")[0].kind, WEToken::Kind::punctuator);
    EXPECT_EQ(expansion.run("CAT(x,1)")[0].kind, WEToken::Kind::identifier);
}

TEST(WEMacroExpanderTest, ReplacementTakesTheSpacingOfTheName) {
    // The two blanks before "a" belong to the definition. In "(X)" the name touches the
    // parenthesis, and the first replacement token has to do the same.
    Expansion expansion({"X  a b"});
    const auto tokens = expansion.run("(X)");
    ASSERT_EQ(tokens.size(), 4U);
    EXPECT_EQ(tokens[1].space, WEToken::noSpace);
    // The hide set is dereferenced next, so a missing one must end the test here.
    ASSERT_TRUE(tokens[1].hide);
    EXPECT_EQ(tokens[1].hide->name(), "X");
}

TEST(WEMacroExpanderTest, DefinitionAndCallErrors) {
    struct Case {
        std::vector<std::string> definitions;
        std::string text;
        std::string message;
    };
    // Rows with an empty text fail in define, the rest in the call. Only parentheses protect a
    // comma, so G([1,2],3) counts as three arguments: "[1", "2]" and "3". The "..." counts as one
    // parameter, which makes V(a, b, ...) take 3.
    const Case cases[] = {
        {{""}, "", "#define without a name"},
        {{"1 x"}, "", "#define without a name"},
        {{"F(a 1) x"}, "", "#define F: bad parameter 1"},
        {{"F(a"}, "", "#define F: missing )"},
        {{"F("}, "", "#define F: missing )"},
        {{"F() 1"}, "F(1)", "macro F takes 0 arguments, got 1"},
        {{"G(a,b) a"}, "G(1)", "macro G takes 2 arguments, got 1"},
        {{"G(a,b) a"}, "G([1,2],3)", "macro G takes 2 arguments, got 3"},
        {{"V(a, b, ...) a"}, "V(1)", "macro V takes 3 arguments, got 1"},
        {{"F(x) x"}, "F(1, (2)", "unterminated call of macro F"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(errorOf([&] {
                      // Construction sits inside the lambda so that errors from define are caught
                      // as well as those from the expansion.
                      Expansion expansion(testCase.definitions);
                      (void)expansion(testCase.text);
                  }),
                  testCase.message)
            << testCase.text;
    }
}

TEST(WEMacroExpanderTest, MacroTableLimitComesBeforeTheRedefinitionLookup) {
    WEMacroExpander expander(WEShaderLimits::translator());
    // Each name is distinct, since defining the same name again would not make the table grow.
    for (int index = 0; index < WEShaderLimits::translatorMaxMacros; ++index) {
        expander.define(lex("M" + std::to_string(index) + " 1"));
    }
    EXPECT_EQ(expander.macroCount(), 20000U);
    // M0 is already in the table and redefining it would add no entry, yet a full table refuses
    // it: the size is tested before the name is looked up.
    EXPECT_EQ(errorOf([&] { expander.define(lex("M0 2")); }), "more than 20000 macros");
    EXPECT_EQ(errorOf([&] { expander.define(lex("NEW 2")); }), "more than 20000 macros");
    // Removing one entry takes the count to 19999, which leaves room for exactly one new name.
    expander.undefine("M0");
    EXPECT_EQ(errorOf([&] { expander.define(lex("NEW 2")); }), "(no error)");
}

TEST(WEMacroExpanderTest, ExpansionsAreCountedBeforeTheParenthesisTest) {
    const auto text = [](int count) {
        std::string names;
        for (int index = 0; index < count; ++index) names += "F ";
        return names;
    };
    {
        Expansion expansion({"F(x) x"});
        // No F is followed by "(", so none is replaced, but each one still counts. Exactly 200000
        // is allowed.
        EXPECT_EQ(errorOf([&] { (void)expansion(text(200000)); }), "(no error)");
        EXPECT_EQ(expansion.expander.expansions(), 200000);
    }
    // A new expander starts its count at zero, so the 200001 names alone cross the limit.
    Expansion expansion({"F(x) x"});
    EXPECT_EQ(errorOf([&] { (void)expansion(text(200001)); }), "more than 200000 macro expansions");
}

TEST(WEMacroExpanderTest, ExpandedTokensCountReplacementAndBody) {
    // B's 999 body tokens paste into one: each use counts 1 replacement and 999 body tokens.
    std::string body = " x";
    // Every round adds two tokens, giving 1 + 2 * 499 = 999. At 1000 counted tokens a use, 2000
    // uses come to exactly 2000000.
    for (int index = 0; index < 499; ++index) body += " ## x";
    std::string uses;
    for (int index = 0; index < 2000; ++index) uses += "B ";
    Expansion atLimit({"B" + body});
    EXPECT_EQ(errorOf([&] { (void)atLimit(uses); }), "(no error)");
    EXPECT_EQ(atLimit.expander.expandedTokens(), 2000000);
    // C is one more macro with a one-token body, enough to pass the total that the uses of B have
    // already filled.
    Expansion past({"B" + body, "C x"});
    EXPECT_EQ(errorOf([&] { (void)past(uses + "C"); }), "macro expansions produce over 2000000 tokens");
}

TEST(WEMacroExpanderTest, ArgumentNestingIsBounded) {
    const auto nested = [](int depth) {
        std::string text;
        for (int level = 0; level < depth; ++level) text += "ID(";
        text += "1";
        for (int level = 0; level < depth; ++level) text += ")";
        return text;
    };
    Expansion expansion({"ID(x) x"});
    EXPECT_EQ(expansion(nested(64)), "1");
    EXPECT_EQ(errorOf([&] { (void)expansion(nested(65)); }), "macro arguments nested too deeply");
}

TEST(WEMacroExpanderTest, OutputLimitCountsResultStackAndReplacement) {
    WEShaderLimits limits = WEShaderLimits::translator();
    limits.maxOutputTokens = 10;
    // Five plain tokens and five from FIVE make 10, which fits; a sixth plain token makes 11.
    Expansion expansion({"FIVE a a a a a"}, limits);
    EXPECT_EQ(errorOf([&] { (void)expansion("x x x x x FIVE"); }), "(no error)");
    EXPECT_EQ(errorOf([&] { (void)expansion("x x x x x x FIVE"); }), "macro expansion is over 10 tokens");
    // Substitution checks its own result as it grows.
    Expansion twice({"D(x) x x", "FIVE a a a a a"}, limits);
    // The argument expands to five tokens and D writes it twice, 10 in all. T writes it three
    // times and would reach 15.
    EXPECT_EQ(errorOf([&] { (void)twice("D(FIVE)"); }), "(no error)");
    Expansion thrice({"T(x) x x x", "FIVE a a a a a"}, limits);
    EXPECT_EQ(errorOf([&] { (void)thrice("T(FIVE)"); }), "macro expansion is over 10 tokens");
}

TEST(WEMacroExpanderTest, MultiplyingDefinitionsStopWithAMessage) {
    // L5 would be 10^13 tokens; each level repeats the one below a hundred times.
    std::string leaves;
    // Each L0 yields 1000 tokens, so about 400 of them fill the output limit, long before 200000
    // expansions are counted.
    for (int index = 0; index < 1000; ++index) leaves += " x";
    std::vector<std::string> definitions{"L0" + leaves};
    for (int level = 1; level <= 5; ++level) {
        std::string body;
        for (int index = 0; index < 100; ++index) body += " L" + std::to_string(level - 1);
        definitions.push_back("L" + std::to_string(level) + body);
    }
    Expansion expansion(definitions);
    EXPECT_EQ(errorOf([&] { (void)expansion("L5"); }), "macro expansion is over 400000 tokens");
}

TEST(WEMacroExpanderTest, PastingThatDoublesEachLevelStopsAtTheByteBudget) {
    // Each level doubles one token's text; 64 levels would make it 2^64 bytes long.
    Expansion expansion({"D(a) a##a", "E(a) D(a)"});
    std::string text = "xxxxxxxxxxxxxxxx";
    // Sixty levels stay under the nesting bound of 64, so the byte budget is what stops this.
    // Starting from 16 = 2^4 characters, 22 doublings already reach 2^26 = 67108864.
    for (int level = 0; level < 60; ++level) text = "E(" + text + ")";
    EXPECT_EQ(errorOf([&] { (void)expansion(text); }), "macro expansions produce over 67108864 bytes");
}

TEST(WEMacroExpanderTest, LongIdentifiersCopiedByExpansionsStopAtTheByteBudget) {
    const std::string name(60000, 'n');
    std::string uses;
    for (int index = 0; index < 550; ++index) uses += "X ";
    Expansion fits({"X " + name});
    EXPECT_EQ(errorOf([&] { (void)fits(uses); }), "(no error)");  // 550 * 120000 bytes
    Expansion past({"X " + name});
    // Ten more uses make 560 * 120000 = 67200000 bytes, just over the budget.
    EXPECT_EQ(errorOf([&] { (void)past(uses + "X X X X X X X X X X"); }),
              "macro expansions produce over 67108864 bytes");
}

TEST(WEMacroExpanderTest, HideSetWalksAreChargedToABudget) {
    // A chain of C macros, each naming the next, checks hide sets of 1, 2, ..., C nodes.
    const auto chain = [](int count) {
        std::vector<std::string> definitions;
        // The last macro names one that is not defined, which ends the chain.
        for (int index = 0; index < count; ++index) {
            definitions.push_back("A" + std::to_string(index) + " A" + std::to_string(index + 1));
        }
        return definitions;
    };
    WEShaderLimits limits = WEShaderLimits::translator();
    // Even the 150-macro chain counts only about 300 expanded tokens, so the hide set budget is
    // reached before this limit.
    limits.maxExpandedTokens = 1000;  // a budget of 10000 steps
    Expansion fits(chain(140), limits);
    EXPECT_EQ(errorOf([&] { (void)fits("A0"); }), "(no error)");  // 140*139/2 = 9730 steps
    EXPECT_LE(fits.expander.hideSetSteps(), 10000);
    Expansion past(chain(150), limits);  // 150*149/2 = 11175 steps
    EXPECT_EQ(errorOf([&] { (void)past("A0"); }), "macro hide sets take over 10000 steps");
}

TEST(WEMacroExpanderTest, PasteOutsideExpansion) {
    EXPECT_EQ(texts(WEMacroExpander::paste(lex("a ## b ## c d"))), "abc d");
    EXPECT_EQ(texts(WEMacroExpander::paste(lex("## a"))), "## a");
    // The second ## is taken as the right operand of the first, giving the single token "a##",
    // with b left alone.
    EXPECT_EQ(texts(WEMacroExpander::paste(lex("a ## ## b"))), "a## b");
    EXPECT_EQ(texts(WEMacroExpander::paste(lex("a b"))), "a b");
}

}  // namespace
}  // namespace vorlith
