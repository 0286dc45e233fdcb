/*
 * Checks the parser by turning its result back into tagged text, so one expected string covers
 * both the plain text and the ranges laid over it. A table of source and expected pairs goes
 * through that helper. Broken UTF-8 and very long runs of openers are checked on the raw result
 * instead, where the bytes and the size matter.
 */
#include "core/update/InlineMarkdown.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlith {
namespace {

// The parsed text with each span written around its piece: "<b>", "<i>", "<code>", "<s>"
// and "<a href>", for comparisons that read like the input.
std::string rendered(const InlineMarkdown& parsed) {
    std::string out;
    std::size_t at = 0;
    for (const auto& span : parsed.spans) {
        // Spans must come in order and not overlap: a start below `at` would wrap the unsigned
        // length, and substr would then repeat the rest of the text.
        out += parsed.text.substr(at, span.start - at);
        std::string open;
        if (span.strong) open += "<b>";
        if (span.emphasis) open += "<i>";
        if (span.code) open += "<code>";
        if (span.strikethrough) open += "<s>";
        if (!span.link.empty()) open += "<a " + span.link + ">";
        out += open + parsed.text.substr(span.start, span.end - span.start) + "</>";
        at = span.end;
    }
    return out + parsed.text.substr(at);
}

TEST(InlineMarkdown, StylesInlineSyntaxAndKeepsTheRest) {
    // Combined styles are expected as adjacent spans, not nested ones: "**bold *both***" gives the
    // text "bold both", strong on [0,5) and strong with emphasis on [5,9).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"**bold** and *it* and __b__ and _i_", "<b>bold</> and <i>it</> and <b>b</> and <i>i</>"},
        {"`a*b*c` ~~gone~~", "<code>a*b*c</> <s>gone</>"},
        {"**bold *both***", "<b>bold </><b><i>both</>"},
        {"line one\n\n  - item\n# Heading", "line one\n\n  - item\n# Heading"},
        {"unclosed **bold and * lone", "unclosed **bold and * lone"},
        {"not * spaced *", "not * spaced *"},
        {"\\*escaped\\* and \\\\", "*escaped* and \\"},
        {"[page](https://example.com/a)", "<a https://example.com/a>page</>"},
        {"[caps](HTTPS://EXAMPLE.COM)", "<a HTTPS://EXAMPLE.COM>caps</>"},
        {"[plain](http://example.com) [mail](mailto:a@b.c)", "plain mail"},
        {"[**strong link**](https://x.test)", "<b><a https://x.test>strong link</>"},
        {"[no address] (https://x.test)", "[no address] (https://x.test)"},
        {"中文 **粗体** 文本", "中文 <b>粗体</> 文本"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(rendered(InlineMarkdown::parse(source)), expected) << source;
}

TEST(InlineMarkdown, BadInputComesBackAsPlainText) {
    EXPECT_EQ(InlineMarkdown::parse("**bad \xff byte**").text, "**bad \xEF\xBF\xBD byte**");
    EXPECT_TRUE(InlineMarkdown::parse("**bad \xff byte**").spans.empty());

    // Deep nesting and long runs of openers end, in about linear time, with no text made up.
    std::string deep;
    for (int level = 0; level < 200; ++level) deep += "[*_";
    EXPECT_LE(InlineMarkdown::parse(deep).text.size(), deep.size());
    const std::string stars(200000, '*');
    EXPECT_LE(InlineMarkdown::parse(stars).text.size(), stars.size());
    std::string brackets;
    for (int index = 0; index < 50000; ++index) brackets += "[a](";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 200,000-byte strings on a
    // failure.
    EXPECT_TRUE(InlineMarkdown::parse(brackets).text == brackets);
}

}  // namespace
}  // namespace vorlith
