/*
 * Checks case mapping, decomposition, the named white-space sets and trimming, mostly through
 * tables of input and expected output. Non-ASCII text is largely spelled as UTF-8 bytes in hex,
 * which lets well-formed and ill-formed input stand side by side. The set test asks about single
 * code points, and the trimming test then runs the same sets over whole strings. A new set or a
 * changed member needs both tables looked at.
 */
#include "platform/base/Text.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(Text, MapsOnlyAsciiLettersBetweenCases) {
    EXPECT_EQ(asciiLowercased("Project.JSON_9"), "project.json_9");
    // The two bytes of ß lie above 0x7F, so the ASCII mapping leaves them, whereas the full
    // Unicode mapping in the next test turns them into SS.
    EXPECT_EQ(asciiUppercased("g_Texture0 ß"), "G_TEXTURE0 ß");
    // Letters beyond ASCII and bytes of ill-formed text pass unchanged.
    EXPECT_EQ(asciiLowercased("\xC3\x89T\xC3\x89 \xFF"), "\xC3\x89t\xC3\x89 \xFF");
    EXPECT_EQ(asciiUppercased("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
    EXPECT_TRUE(equalsIgnoringAsciiCase("FiLe", "file"));
    // One text is a prefix of the other, which shows that length counts too.
    EXPECT_FALSE(equalsIgnoringAsciiCase("file", "files"));
    // É and é differ only in case, but not in ASCII case: their second bytes, 89 and A9, are
    // compared as they are.
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, UppercasesAndDecomposesUnicodeText) {
    // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
    // and the letter e would be read as one of them. Other literals here are split before a, b, e
    // or their capitals for the same reason.
    EXPECT_EQ(unicodeUppercased("stra\xC3\x9F"
                                "e \xC3\xA9t\xC3\xA9"),
              "STRASSE \xC3\x89T\xC3\x89");
    // The byte FF is repaired to U+FFFD (EF BF BD) before the mapping, and the letters on both
    // sides are still raised.
    EXPECT_EQ(unicodeUppercased("a\xFF"
                                "b"),
              "A\xEF\xBF\xBD"
              "B");
    // U+00E9 splits into the letter e and the combining acute U+0301, whose UTF-8 form is CC 81.
    EXPECT_EQ(canonicallyDecomposed("\xC3\xA9"), "e\xCC\x81");
    EXPECT_EQ(canonicallyDecomposed("plain"), "plain");
    // C3 promises a second byte that never comes. Decomposition refuses such text instead of
    // repairing it as upper-casing does.
    EXPECT_EQ(canonicallyDecomposed("\xC3"), std::nullopt);
}

TEST(Text, LowercasesUnicodeTextWholeAndKeepsIllFormedBytes) {
    const struct {
        const char* text;
        const char* lowered;
    } cases[] = {
        {"Textures/\xC3\x84rger.TEX", "textures/\xC3\xA4rger.tex"},  // Ä
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91",
         "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},              // ΣΟΦΙΑ, no final-sigma rule
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},  // МИР
        {"I\xC4\xB0", "i\x69\xCC\x87"},                            // I and İ, as in no particular language
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e"},
        // Ill-formed bytes stay as they are, so two distinct names never meet in U+FFFD.
        {"A\xFF"
         "B\xC3",
         "a\xFF"
         "b\xC3"},
        {"", ""},
    };
    // The input is streamed as the failure message, since the table rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(unicodeLowercased(c.text), c.lowered) << c.text;
}

TEST(Text, NamedWhiteSpaceSetsDifferWhereTheirFormatsDo) {
    // The flags stand in the order in which the loop below asks the sets, so a new set needs its
    // column and its check in the same place.
    struct Case {
        char32_t codePoint;
        bool spacesAndTabs, ascii, json, horizontal, lineBreaks, unicode, json5;
    };
    const Case cases[] = {
        {U' ', true, true, true, true, false, true, true},
        {U'\t', true, true, true, true, false, true, true},
        {U'\n', false, true, true, false, true, true, true},
        {U'\r', false, true, true, false, true, true, true},
        {U'\v', false, true, false, false, true, true, true},
        {U'\f', false, true, false, false, true, true, true},
        {0x85, false, false, false, false, true, true, false},  // NEL: Unicode's, not JSON5's
        {0xA0, false, false, false, true, false, true, true},
        {0x1680, false, false, false, true, false, true, true},
        {0x2000, false, false, false, true, false, true, true},
        {0x200A, false, false, false, true, false, true, true},
        {0x200B, false, false, false, false, false, false, false},  // zero width space: no space
        {0x2028, false, false, false, false, true, true, true},
        {0x2029, false, false, false, false, true, true, true},
        {0x202F, false, false, false, true, false, true, true},
        {0x205F, false, false, false, true, false, true, true},
        {0x3000, false, false, false, true, false, true, true},
        {0xFEFF, false, false, false, false, false, false, true},  // BOM: JSON5's only
        {U'x', false, false, false, false, false, false, false},
        {0, false, false, false, false, false, false, false},
        {0xFFFD, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The trace prints the code point in decimal: a failure under 8232 is the row for U+2028.
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        EXPECT_EQ(kSpacesAndTabs.contains(c.codePoint), c.spacesAndTabs);
        EXPECT_EQ(kAsciiWhiteSpace.contains(c.codePoint), c.ascii);
        EXPECT_EQ(kJsonWhiteSpace.contains(c.codePoint), c.json);
        EXPECT_EQ(kUnicodeHorizontalSpace.contains(c.codePoint), c.horizontal);
        EXPECT_EQ(kUnicodeLineBreaks.contains(c.codePoint), c.lineBreaks);
        EXPECT_EQ(kUnicodeWhiteSpace.contains(c.codePoint), c.unicode);
        EXPECT_EQ(kJson5WhiteSpace.contains(c.codePoint), c.json5);
    }
    // A byte is judged as a byte of UTF-8: 0x85 alone is a continuation byte, no NEL.
    EXPECT_FALSE(kUnicodeWhiteSpace.containsByte('\x85'));
    // A vertical tab is ASCII, so its single byte is the whole code point and can be looked up
    // directly.
    EXPECT_TRUE(kUnicodeWhiteSpace.containsByte('\v'));
}

TEST(Text, TrimsWhiteSpaceByCodePoint) {
    // `start`, `end` and `both` are what is left after trimming that side. With ASCII white space,
    // " \t a b \r\n" loses three characters in front to give "a b \r\n" and three behind to give "
    // \t a b"; the space between the letters stays.
    struct Case {
        std::string_view text;
        const WhiteSpaceSet* set;
        std::string_view start, end, both;
    };
    const Case cases[] = {
        {"", &kUnicodeWhiteSpace, "", "", ""},
        {" \t\n ", &kUnicodeWhiteSpace, "", "", ""},
        {" \t a b \r\n", &kAsciiWhiteSpace, "a b \r\n", " \t a b", "a b"},
        {"\xE3\x80\x80name\xC2\xA0\xE2\x80\xA8", &kUnicodeWhiteSpace, "name\xC2\xA0\xE2\x80\xA8", "\xE3\x80\x80name",
         "name"},
        // Playlists trim ASCII only: the ideographic space stays.
        {"\xE3\x80\x80name ", &kAsciiWhiteSpace, "\xE3\x80\x80name ", "\xE3\x80\x80name", "\xE3\x80\x80name"},
        {"\xC2\x85x\xC2\x85", &kUnicodeWhiteSpace, "x\xC2\x85", "\xC2\x85x", "x"},
        {"\xC2\x85x\xC2\x85", &kJson5WhiteSpace, "\xC2\x85x\xC2\x85", "\xC2\x85x\xC2\x85", "\xC2\x85x\xC2\x85"},
        {"\xEF\xBB\xBFx", &kJson5WhiteSpace, "x", "\xEF\xBB\xBFx", "x"},
        {" \n x \n ", &kSpacesAndTabs, "\n x \n ", " \n x \n", "\n x \n"},
        // Ill-formed bytes are no space: a stray 0x85 or 0xA0 is not NEL or NBSP, and a
        // space cut short stops the trim.
        {"\x85 x \xA0", &kUnicodeWhiteSpace, "\x85 x \xA0", "\x85 x \xA0", "\x85 x \xA0"},
        {" x\xE3\x80", &kUnicodeWhiteSpace, "x\xE3\x80", " x\xE3\x80", "x\xE3\x80"},
        {"x\xFF\xE2\x80\x80", &kUnicodeWhiteSpace, "x\xFF\xE2\x80\x80", "x\xFF", "x\xFF"},
        {"x\xE2\x80\x80\x80", &kUnicodeWhiteSpace, "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},
        {"\x80\x80", &kUnicodeWhiteSpace, "\x80\x80", "\x80\x80", "\x80\x80"},
    };
    // Each row goes through all three functions, so a row whose text may not change on one side
    // repeats it in that column.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trimmedStart(c.text, *c.set), c.start);
        EXPECT_EQ(trimmedEnd(c.text, *c.set), c.end);
        EXPECT_EQ(trimmed(c.text, *c.set), c.both);
    }
}

}  // namespace
}  // namespace vorlith::platform
