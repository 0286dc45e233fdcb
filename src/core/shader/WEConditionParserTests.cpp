/*
 * Checks condition values and error messages, mostly by sending complete lines through
 * `evaluated`, which lexes, expands and parses them. Two tables hold the accepted and the refused
 * lines. Further tests pin the exact recursion limit and the parser's habit of leaving tokens it
 * cannot use to its caller.
 */
#include "core/shader/WEConditionParser.h"

#include "core/shader/WEMacroExpander.h"
#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::lex;

// The cases spell this value as -9223372036854775807 - 1, because 9223372036854775808 is refused
// as a number before the minus could apply.
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// The value of an #if line, with BLUR defined as 1 and ADD(a,b) as a + b.
std::int64_t evaluated(std::string_view line, std::int64_t maxDepth = 256) {
    // A new expander for each call keeps the lines independent of each other.
    WEMacroExpander expander(WEShaderLimits::translator());
    expander.define(lex("BLUR 1"));
    expander.define(lex("ADD(a,b) a + b"));
    expander.define(lex("DEF defined"));
    return WEConditionParser::evaluate(lex(line), expander, maxDepth);
}

TEST(WEConditionParserTest, Evaluates) {
    struct Case {
        std::string_view line;
        std::int64_t value;
    };
    // Several cases pin grouping: 5 & 3 | 8 ^ 1 is (5 & 3) | (8 ^ 1) = 1 | 9 = 9, and 2 < 3 == 1
    // is (2 < 3) == 1. The square of 3037000500 is 9223372037000250000, just above the signed
    // maximum, so it shows that multiplication wraps.
    const Case cases[] = {
        {"BLUR == 1", 1},
        {"BLUR == 2", 0},
        {"UNDEFINED == 0", 1},
        {"defined(BLUR)", 1},
        {"defined BLUR", 1},
        {"!defined(BLUR)", 0},
        {"defined(NOPE) || BLUR", 1},
        {"defined BLUR && BLUR", 1},
        {"DEF", 0},            // a defined produced by expansion is an ordinary name
        {"ADD(2, 3) * 2", 8},  // textual: 2 + 3 * 2
        {"1 + 2 * 3", 7},
        {"10 - 4 - 3", 3},
        {"2 < 3 == 1", 1},
        {"-1 >> 1", -1},
        {"1 << 64", 1},
        {"1 << 65", 2},
        {"1 << -1", smallest},  // the count is taken modulo 64
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 0 ? 4 : 5", 5},
        {"1 ? 0 ? 6 : 7 : 8", 7},
        {"1 || 2", 1},
        {"5 & 3 | 8 ^ 1", 1 | (8 ^ 1)},
        {"~0", -1},
        {"-(-9223372036854775807 - 1)", smallest},
        {"9223372036854775807 + 1", smallest},
        {"-9223372036854775807 - 1 - 1", largest},
        {"3037000500 * 3037000500", static_cast<std::int64_t>(3037000500ULL * 3037000500ULL)},
        {"(-9223372036854775807 - 1) / -1", smallest},
        {"(-9223372036854775807 - 1) % -1", 0},
        {"-7 / 2", -3},
        {"-7 % 2", -1},
        {"0x10", 16},
        {"010", 8},
        {"10UL", 10},
        {"10llu", 10},
        {"0", 0},
        {"00", 0},
        {"1.9", 1},
        {"-1.9", -1},
        {"2e3", 2000},
        {"0.5f", 0},
        {"0x1E", 30},
        {"0x1.8p3", 12},
        {"0x7FFFFFFFFFFFFFFF", largest},
        {"true", 0},
        {"+ 4", 4},
    };
    for (const auto& testCase : cases) EXPECT_EQ(evaluated(testCase.line), testCase.value) << testCase.line;
}

TEST(WEConditionParserTest, Failures) {
    struct Case {
        std::string_view line;
        std::string message;
    };
    // The messages come from different stages: the `defined` ones from the replacement loop, the
    // one about ADD from expansion, the others from parsing or computing. Comparing the full text
    // shows which stage refused the line.
    const Case cases[] = {
        {"defined", "defined without a name"},
        {"defined(", "defined without a name"},
        {"defined 1", "defined without a name"},
        {"defined(BLUR", "defined( without )"},
        {"defined(BLUR 1", "defined( without )"},
        {"", "#if: expression ends early"},
        {"1 +", "#if: expression ends early"},
        {"1 2", "#if: unexpected 2"},
        {"(1", "#if: missing )"},
        {"\"text\"", "#if: unexpected \"text\""},
        {"\xC3\xA9", "#if: unexpected \xC3\xA9"},
        {"1 ? 2", "#if: ? without :"},
        {"* 2", "#if: unexpected *"},
        {"FOO(1)", "#if: FOO( is not a macro"},
        {"08", "#if: bad number 08"},
        {"0xFFFFFFFFFFFFFFFF", "#if: bad number 0xFFFFFFFFFFFFFFFF"},
        {"9223372036854775808", "#if: bad number 9223372036854775808"},
        {"1e19", "#if: bad number 1e19"},
        {"0x", "#if: bad number 0x"},
        {"1.5.5", "#if: bad number 1.5.5"},
        {"12abc", "#if: bad number 12abc"},
        {"1 / 0", "#if: division by zero"},
        {"1 % 0", "#if: division by zero"},
        {"0 && 1 / 0", "#if: division by zero"},     // no short-circuit
        {"1 ? 2 : 1 / 0", "#if: division by zero"},  // both branches computed
        {"1 ? 2 : F(1)", "#if: F( is not a macro"},
        {"ADD(1)", "macro ADD takes 2 arguments, got 1"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(errorOf([&] { (void)evaluated(testCase.line); }), testCase.message) << testCase.line;
    }
    // Only a direct call reaches this error: `precedence` gives 0 for "=", so `parseExpression`
    // does not pass it on.
    EXPECT_EQ(errorOf([] { (void)WEConditionParser::apply("=", 1, 2); }), "#if: unknown operator =");
}

TEST(WEConditionParserTest, NestingIsBoundedByTheExpressionDepth) {
    const auto parenthesised = [](int count) {
        return std::string(static_cast<std::size_t>(count), '(') + "1" +
               std::string(static_cast<std::size_t>(count), ')');
    };
    // Each parenthesis takes one `parseExpression` and one `parseUnary` level, and the innermost 1
    // takes two more: 127 * 2 + 2 = 256, exactly the default limit. One more pair needs 258.
    EXPECT_EQ(evaluated(parenthesised(127)), 1);
    EXPECT_EQ(errorOf([&] { (void)evaluated(parenthesised(128)); }), "#if expression nested too deeply");
    // Prefix operators cost one level each: 254 of them and the operand's own two levels.
    const auto negated = [](int count) {
        // The blank after each minus keeps the signs separate tokens.
        std::string text;
        for (int index = 0; index < count; ++index) text += "- ";
        return text + "1";
    };
    // One `parseExpression` level, 254 for the signs and one for the operand make 256. The even
    // number of signs leaves the value at 1.
    EXPECT_EQ(evaluated(negated(254)), 1);
    EXPECT_EQ(errorOf([&] { (void)evaluated(negated(255)); }), "#if expression nested too deeply");
    // A hostile line far deeper than the limit fails the same way, without exhausting the stack.
    EXPECT_EQ(errorOf([&] { (void)evaluated(parenthesised(100000)); }), "#if expression nested too deeply");
}

// The ")" has strength 0, so parsing ends there without an error and `index` points at it, the
// fourth token. `evaluate` would turn such a remainder into a failure.
TEST(WEConditionParserTest, ParserLeavesUnreadTokensToTheCaller) {
    WEConditionParser parser(lex("1 + 2 )"), 64);
    EXPECT_EQ(parser.parseExpression(0), 3);
    EXPECT_FALSE(parser.atEnd());
    EXPECT_EQ(parser.index(), 3U);
}

}  // namespace
}  // namespace vorlith
