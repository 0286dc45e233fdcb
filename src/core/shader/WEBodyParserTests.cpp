/*
 * Checks the body parser mostly through parse, which lexes a source string and hands it to
 * parseBody, so those inputs must be whole braced blocks. Failures are compared by their exact
 * message through errorOf, which gives "(no error)" for a body that parses. Successful parses are
 * checked by walking the returned nodes.
 */
#include "core/shader/WEBodyParser.h"

#include "core/shader/WEShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlith {
namespace {

using testing::errorOf;
using testing::lex;

// The parser only borrows the tokens and the context, so both are locals that live until parseBody
// returns. The nodes hold their own strings and share their children, so the result stays usable
// after both are gone.
std::vector<WEStmtPtr> parse(const std::string& body) {
    const WETypeContext context;
    const auto tokens = lex(body);
    WEBodyParser parser(tokens, context);
    return parser.parseBody();
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += piece;
    return text;
}

TEST(WEBodyParser, NestingDepthBoundaries) {
    // Pins the limit from both sides. With a maxDepth of 200 each pair takes about three levels,
    // so adding or removing a counted level in the expression functions moves these numbers.
    const std::string at65 = "{ " + repeated("(", 65) + "x" + repeated(")", 65) + "; }";
    const std::string at66 = "{ " + repeated("(", 66) + "x" + repeated(")", 66) + "; }";
    EXPECT_EQ(errorOf([&] { (void)parse(at65); }), "(no error)");
    EXPECT_EQ(errorOf([&] { (void)parse(at66); }), "expression nested too deeply");
    // A flat chain still builds a left-leaning tree as deep as it is long, so its length counts
    // against the same limit although nothing is nested in the source.
    const std::string plus195 = "{ a" + repeated(" + a", 195) + "; }";
    const std::string plus196 = "{ a" + repeated(" + a", 196) + "; }";
    EXPECT_EQ(errorOf([&] { (void)parse(plus195); }), "(no error)");
    EXPECT_EQ(errorOf([&] { (void)parse(plus196); }), "expression nested too deeply");
    // Statements count too: deep blocks fail the same way instead of exhausting the stack.
    EXPECT_EQ(errorOf([&] { (void)parse("{ " + repeated("{", 300) + repeated("}", 300) + " }"); }),
              "expression nested too deeply");
}

TEST(WEBodyParser, ErrorMessagesAndNearContext) {
    struct Case {
        const char* body;
        const char* message;
    };
    // The text after "near" starts at the offending token and is empty at the end of the input. It
    // is also cut short: in the last case it stops after six tokens, leaving out the closing ; and
    // }.
    const Case cases[] = {
        {"{ } x", "tokens after the function body near x"},
        {"{ x = 1", "expected ; near "},
        {"{ f(a,); }", "unexpected ) near ) ; }"},
        {"{ do x++; until (x); }", "expected while near until ( x ) ; }"},
        {"{ a ^ ^ b; }", "unexpected ^ near ^ b ; }"},
        {"{ x = ; }", "unexpected ; near ; }"},
        {"{ s.; }", "expected a name near ; }"},
        {"{ [unroll(4 ] for(;;); }", "unbalanced parentheses"},
        {"{ if (a) { b; ", "missing } near "},
        {"{ float x = 1.0; x.y = 2 3 4 5 6 7 8; }", "expected ; near 3 4 5 6 7 8"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(errorOf([&] { (void)parse(testCase.body); }), testCase.message) << testCase.body;
    }
}

TEST(WEBodyParser, TreeShapes) {
    EXPECT_TRUE(parse("{}").empty());
    ASSERT_EQ(parse("{ ; }").size(), 1U);
    EXPECT_EQ(parse("{ ; }")[0]->kind, WEStmt::Kind::empty);

    // The comma after 2.0 adds no operand, so b gets two. For c the optional is set but holds
    // nullptr, so it is tested before it is dereferenced.
    const auto declaration = parse("{ float a = 1.0, b[2] = {1.0, 2.0,}, c[]; }");
    ASSERT_EQ(declaration[0]->declarators.size(), 3U);
    EXPECT_FALSE(declaration[0]->declarators[0].arraySize);
    EXPECT_EQ(declaration[0]->declarators[1].initializer->operands.size(), 2U);
    ASSERT_TRUE(declaration[0]->declarators[2].arraySize);
    EXPECT_EQ(*declaration[0]->declarators[2].arraySize, nullptr);

    // An attribute, with or without an argument, leaves no node behind: the loop itself is the
    // statement.
    const auto loop = parse("{ [unroll] for (int i = 0; i < 4; i++) x += i; [loop(4)] while (a) b; }");
    EXPECT_EQ(loop[0]->kind, WEStmt::Kind::forLoop);
    EXPECT_EQ(loop[1]->kind, WEStmt::Kind::whileLoop);

    const auto xorChain = parse("{ a ^^ b; }");
    EXPECT_EQ(xorChain[0]->expression->text, "^^");

    // Assignment groups to the right, so the inner assign is operand 1, while subtraction groups
    // to the left, so the inner "-" is operand 0. && binds tighter than || and therefore sits
    // below it.
    const auto right = parse("{ a = b = c; a - b - c; a || b && c; }");
    EXPECT_EQ(right[0]->expression->operands[1]->kind, WEExpr::Kind::assign);
    EXPECT_EQ(right[1]->expression->operands[0]->text, "-");
    EXPECT_EQ(right[2]->expression->text, "||");
    EXPECT_EQ(right[2]->expression->operands[1]->text, "&&");

    // Parentheses make a cast only around a type name: (x)+1 is an addition, but (float)+1 casts a
    // signed 1. The call v.length() has its own kind, while v.length without parentheses is a
    // plain member.
    const auto casts = parse("{ (float)x; (x)+1; (float)+1; float[3](1.0, 2.0, 3.0); v.length(); v.length; }");
    EXPECT_EQ(casts[0]->expression->kind, WEExpr::Kind::cast);
    EXPECT_EQ(casts[1]->expression->operands[0]->kind, WEExpr::Kind::paren);
    EXPECT_EQ(casts[2]->expression->operands[0]->kind, WEExpr::Kind::prefix);
    EXPECT_EQ(casts[3]->expression->kind, WEExpr::Kind::list);
    EXPECT_EQ(casts[3]->expression->operands.size(), 3U);
    EXPECT_EQ(casts[4]->expression->kind, WEExpr::Kind::length);
    EXPECT_EQ(casts[5]->expression->kind, WEExpr::Kind::member);

    // A switch body is a flat list in which labels are siblings of the statements after them: two
    // labels, two assignments and a break make five. A default label is told from a case by its
    // null expression.
    const auto sw = parse("{ switch (i) { case 1: x = 1; break; default: x = 2; } }");
    ASSERT_EQ(sw[0]->statements.size(), 5U);
    EXPECT_EQ(sw[0]->statements[0]->kind, WEStmt::Kind::label);
    EXPECT_EQ(sw[0]->statements[3]->kind, WEStmt::Kind::label);
    EXPECT_EQ(sw[0]->statements[3]->expression, nullptr);
}

TEST(WEBodyParser, LiteralTypes) {
    using Scalar = WEShaderType::Scalar;
    // The E in 0x1E is a hex digit, not an exponent, so the literal stays an int, while 1e3 is a
    // float without any dot. The h suffix counts only on a floating literal: 1.0h is half but 2h
    // is int, whereas 2f is float.
    const std::pair<const char*, Scalar> cases[] = {
        {"1e3", Scalar::float_}, {"1.0h", Scalar::half}, {"0x1E", Scalar::int_}, {"0XFFU", Scalar::uint},
        {"10", Scalar::int_},    {"2h", Scalar::int_},   {"2f", Scalar::float_}, {"7u", Scalar::uint},
    };
    for (const auto& [text, scalar] : cases) {
        EXPECT_EQ(WEBodyParser::literalType(text), WEGType::makeNumeric(scalar, 1, 1)) << text;
    }
}

}  // namespace
}  // namespace vorlith
