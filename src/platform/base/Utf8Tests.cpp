#include "platform/base/Utf8.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(Utf8, RepairsIllFormedTextByMaximalSubparts) {
    struct Case {
        std::string_view bytes;
        std::string_view expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short: one replacement
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},                      // the breaking byte starts anew
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // stray continuation bytes: one each
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& testCase : cases) EXPECT_EQ(repairUtf8(testCase.bytes), testCase.expected);
}

}  // namespace
}  // namespace vorlith::platform
