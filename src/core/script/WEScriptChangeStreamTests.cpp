/*
 * Feeds hand-written streams and lists to the parser and checks what is read and where reading
 * stops, then checks the text conversion that parse() uses for payloads.
 */
#include "core/script/WEScriptChangeStream.h"
#include "core/script/WEScriptText.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Records = std::vector<WEScriptChangeRecord>;

TEST(WEScriptChangeStreamTests, ReadsRecordsOneAfterAnother) {
    // "font=Helvetica" is 14 units long, so the h right after it must be read as the next record's
    // letter.
    EXPECT_EQ(WEScriptChangeStream::parse(u"t5:5:hellop3:14:font=Helveticah2:3:163"),
              (Records{{'t', 5, "hello"}, {'p', 3, "font=Helvetica"}, {'h', 2, "163"}}));
    EXPECT_EQ(WEScriptChangeStream::parse(u"t1:2:\U0001F600d4:0:"), (Records{{'t', 1, "\U0001F600"}, {'d', 4, ""}}))
        << "lengths count UTF-16 units";
    // The lone surrogate counts as one unit in the stream although its replacement takes three
    // bytes.
    EXPECT_EQ(WEScriptChangeStream::parse(u"x0:1:\xD800"), (Records{{'x', 0, "\uFFFD"}}));
}

TEST(WEScriptChangeStreamTests, StopsAtTheFirstBrokenRecord) {
    struct Case {
        const char16_t* stream;
        std::size_t applied;
    };
    const Case cases[] = {
        {u"t1:1:aq1:0:t2:1:b", 1},         // unknown letter
        {u"t1:1:at1234567890123:1:b", 1},  // 13 digits
        {u"t1:1:at2:5:abc", 1},            // payload past the end
        {u"t1:1:at:1:b", 1},               // no number
        {u"t1:1:at2x1:b", 1},              // no colon
        {u"t", 0},
        {u"", 0},
    };
    // The first five cases begin with a whole record, which must survive the broken one after it.
    for (const Case& c : cases) EXPECT_EQ(WEScriptChangeStream::parse(c.stream).size(), c.applied);
}

TEST(WEScriptChangeStreamTests, OrderListsKeepOnlyIntegers) {
    EXPECT_EQ(WEScriptChangeStream::integers("3,1,2"), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(WEScriptChangeStream::integers("3,,x"), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(WEScriptChangeStream::integers("").empty());
}

TEST(WEScriptChangeStreamTests, ScriptTextConvertsBetweenUtf8AndUtf16) {
    EXPECT_EQ(scriptUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
    EXPECT_EQ(scriptUtf16("\xFF"
                          "b"),
              u"\uFFFDb");
    // D800 is followed by y and DC00 comes last, so neither is part of a pair.
    EXPECT_EQ(scriptUtf8(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)}),
              "x\xEF\xBF\xBD"
              "y\xEF\xBF\xBD")
        << "lone surrogates become U+FFFD";
}

}  // namespace
}  // namespace vorlith
