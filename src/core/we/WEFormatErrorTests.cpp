/*
 * Pins the exact text of numbers and quoted strings, since error messages are built from it, and
 * the equality of errors by message.
 */
#include "core/we/WEFormatError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

TEST(WEFormatText, WritesRealsWithoutTheLocaleOrExponentsForOrdinaryMagnitudes) {
    struct Case {
        double value;
        const char* text;
    };
    // Pairs sit on both sides of each switch to exponents: 1e15 and 1e16, 0.0001 and 0.00001.
    const Case cases[] = {
        {20000000.0, "20000000.0"},
        {1.5, "1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.25, "-2.25"},
        {1000000.0, "1000000.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(WEFormatText::real(testCase.value), testCase.text) << testCase.text;
    EXPECT_EQ(WEFormatText::integer(-2147483648LL), "-2147483648");
}

TEST(WEFormatText, QuotesLikeADebugLiteral) {
    EXPECT_EQ(WEFormatText::quoted("PKGV12A4"), "\"PKGV12A4\"");
    EXPECT_EQ(WEFormatText::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The explicit length is needed because the text starts with a NUL, which would otherwise end
    // it at once.
    EXPECT_EQ(WEFormatText::quoted(std::string_view("\0\t\n\r\x1b\x7f", 6)), "\"\\0\\t\\n\\r\\u{1b}\\u{7f}\"");
    // A character outside ASCII must come through unescaped.
    EXPECT_EQ(WEFormatText::quoted("é"), "\"é\"");
}

TEST(WEFormatError, ComparesByDescription) {
    EXPECT_EQ(WEFormatError("x"), WEFormatError("x"));
    // Tests `==` directly, because a check for inequality is the point here.
    EXPECT_FALSE(WEFormatError("x") == WEFormatError("y"));
    EXPECT_EQ(WEFormatError("text").description(), "text");
}

}  // namespace
}  // namespace vorlith
