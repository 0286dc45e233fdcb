/*
 * Runs small texts through WESourceFile::make and compares the resulting lines and the comments
 * kept by line index. Line numbers are the main concern: splices and block comments must not shift
 * what follows.
 */
#include "core/shader/WESourceFile.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

std::vector<std::string> lineTexts(const WESourceFile& file) {
    std::vector<std::string> texts;
    for (const auto& line : file.lines) texts.emplace_back(file.text(line));
    return texts;
}

TEST(WESourceFileTest, PreparesLinesAndComments) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> lines;
        std::map<std::size_t, std::string> comments;
    };
    // In the splice case two line feeds are swallowed, so two empty lines follow the joined one
    // and "next" stays at index 3. In the unterminated case the blank before the opener and the
    // one replacing the comment both remain, and "y" is lost with the comment.
    const Case cases[] = {
        {"empty text has one empty line", "", {""}, {}},
        {"trailing line feed lists the empty last line", "a\n", {"a", ""}, {}},
        {"byte-order mark dropped", "\xEF\xBB\xBFx\ny", {"x", "y"}, {}},
        {"splices keep line numbers",
         "#define A 1 \\\n + 2 \\\n + 3\nnext",
         {"#define A 1  + 2  + 3", "", "", "next"},
         {}},
        {"splice with carriage return", "a\\\r\nb\nc", {"ab", "", "c"}, {}},
        {"splice at the end adds nothing", "a\\\n", {"a"}, {}},
        {"block comment becomes a space and keeps lines", "a/* x\n y */b\nc", {"a ", "b", "c"}, {}},
        {"unterminated block comment runs to the end", "a /* x\ny", {"a  ", ""}, {}},
        {"block comment ends after its opener", "a/*/b*/c", {"a c"}, {}},
        {"line comment kept apart",
         "uniform vec4 c; // {\"a\":1}\nx//y",
         {"uniform vec4 c; ", "x"},
         {{0, " {\"a\":1}"}, {1, "y"}}},
        {"comment openers inside strings count", "\"a//b\"", {"\"a"}, {{0, "b\""}}},
    };
    for (const auto& testCase : cases) {
        const WESourceFile file = WESourceFile::make(testCase.text);
        EXPECT_EQ(lineTexts(file), testCase.lines) << testCase.name;
        EXPECT_EQ(file.comments, testCase.comments) << testCase.name;
    }
}

// The middle line comes out empty, so text that looks like a directive inside a comment is not
// seen as one.
TEST(WESourceFileTest, HashInsideBlockCommentStaysOnItsLine) {
    const WESourceFile file = WESourceFile::make("x /*\n#define A\n*/ y");
    EXPECT_EQ(lineTexts(file), (std::vector<std::string>{"x  ", "", " y"}));
}

}  // namespace
}  // namespace vorlith
