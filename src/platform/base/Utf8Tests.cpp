/*
 * Checks the repair of ill-formed UTF-8 and the reading and writing of single code points. Both
 * tests run over tables of raw bytes. The second reads a code point and, for well-formed rows,
 * writes it back and expects the same bytes.
 */
#include "platform/base/Utf8.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(Utf8, RepairsIllFormedTextByMaximalSubparts) {
    struct Case {
        std::string_view bytes;
        std::string_view expected;
    };
    // In E2 82 41 the byte 82 fits after E2 and shares its replacement, while 41 does not fit and
    // survives as the letter A. C0 leads no sequence, so AF after it is a stray and is replaced
    // separately.
    const Case cases[] = {
        {"plain", "plain"},
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut short: one replacement
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},                                                                     // the breaking byte starts anew
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // stray continuation bytes: one each
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong lead
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& testCase : cases) EXPECT_EQ(repairUtf8(testCase.bytes), testCase.expected);
}

TEST(Utf8, ReadsAndWritesCodePoints) {
    struct Case {
        std::string_view bytes;
        char32_t codePoint;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x80\xA8", 0x2028, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xFF", 0xFFFD, 1},          // ill-formed: one byte of U+FFFD
        {"\xE2\x80", 0xFFFD, 1},      // cut short
        {"\xED\xA0\x80", 0xFFFD, 1},  // encoded surrogate
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.bytes));
        const Utf8CodePoint read = utf8CodePointAt(testCase.bytes, 0);
        EXPECT_EQ(read.value, testCase.codePoint);
        EXPECT_EQ(read.length, testCase.length);
        // Reading lost the original bytes of these rows: writing U+FFFD gives EF BF BD, not the FF
        // or E2 80 that was read.
        if (testCase.codePoint == 0xFFFD) continue;
        std::string written;
        appendUtf8(written, testCase.codePoint);
        EXPECT_EQ(written, testCase.bytes);
    }
}

}  // namespace
}  // namespace vorlith::platform
