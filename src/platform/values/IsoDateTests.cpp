#include "platform/values/IsoDate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

Date at(std::int64_t secondsSinceEpoch) { return Date(std::chrono::seconds(secondsSinceEpoch)); }

constexpr std::int64_t kMarchFirst = 1740824430;  // 2025-03-01T10:20:30Z

TEST(IsoDateTest, ParsesInternetDateTimes) {
    struct Case {
        const char* text;
        std::int64_t secondsSinceEpoch;
    };
    const Case cases[] = {
        {"2025-03-01T10:20:30Z", kMarchFirst},
        {"2025-03-01T11:20:30+01:00", kMarchFirst},
        {"2025-03-01T05:50:30-04:30", kMarchFirst},
        {"2025-03-02T00:20:30+14:00", kMarchFirst},  // across midnight
        {"2025-03-01T10:20:30+00:00", kMarchFirst},
        {"2025-03-01T10:20:30-00:00", kMarchFirst},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"1969-07-20T20:17:40Z", -14182940},
        {"2024-02-29T23:59:59Z", 1709251199},  // leap day
        {"2000-02-29T00:00:00Z", 951782400},   // leap day of a century divisible by 400
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(parseIsoDate(testCase.text), at(testCase.secondsSinceEpoch));
    }
}

TEST(IsoDateTest, RefusesAnythingElse) {
    const char* const cases[] = {
        "",
        "2025-03-01T10:20:30.5Z",      // fractional seconds
        "2025-03-01T10:20:30.000Z",    // fractional seconds, even zero
        "2025-03-01T10:20:30",         // no designator
        "2025-03-01t10:20:30Z",        // lower-case t
        "2025-03-01T10:20:30z",        // lower-case z
        "2025-03-01 10:20:30Z",        // space for T
        "2025-03-01T10:20Z",           // no seconds
        "2025-3-01T10:20:30Z",         // one-digit month
        "2025-13-01T10:20:30Z",        // month 13
        "2025-00-01T10:20:30Z",        // month 0
        "2025-02-30T10:20:30Z",        // 30 February
        "2023-02-29T10:20:30Z",        // not a leap year
        "1900-02-29T10:20:30Z",        // a century that is not a leap year
        "2025-04-31T10:20:30Z",        // 31 April
        "2025-03-00T10:20:30Z",        // day 0
        "2025-03-01T24:00:00Z",        // hour 24
        "2025-03-01T10:60:30Z",        // minute 60
        "2025-03-01T10:20:60Z",        // leap second
        "2025-03-01T10:20:30+24:00",   // offset hour 24
        "2025-03-01T10:20:30+01:60",   // offset minute 60
        "2025-03-01T10:20:30+0100",    // offset without colon
        "2025-03-01T10:20:30+01",      // offset without minutes
        "2025-03-01T10:20:30+01:00Z",  // both
        "2025-03-01T10:20:30 Z",       // space before the designator
        " 2025-03-01T10:20:30Z",       // leading space
        "+025-03-01T10:20:30Z",        // sign in the year
        "2025-03-01T1 :20:30Z",        // space in a field
        "2025-03-01T10:20:30*01:00",   // not a sign
        "0000-01-01T00:00:00Z",        // before what the system clock can hold
        "9999-12-31T23:59:59Z",        // after it
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseIsoDate(text), std::nullopt);
    }
}

TEST(IsoDateTest, FormatsWholeSecondsInUtcRoundingTowardThePast) {
    struct Case {
        Date date;
        const char* text;
    };
    const Case cases[] = {
        {at(kMarchFirst), "2025-03-01T10:20:30Z"},
        {at(kMarchFirst) + 999ms, "2025-03-01T10:20:30Z"},  // the fraction is dropped
        {at(0), "1970-01-01T00:00:00Z"},
        {at(0) - 1ns, "1969-12-31T23:59:59Z"},  // before the epoch, floor and not truncation
        {at(-1) - 500ms, "1969-12-31T23:59:58Z"},
        {at(-14182940), "1969-07-20T20:17:40Z"},
        {at(951782400), "2000-02-29T00:00:00Z"},
        {Date::min(), "1677-09-21T00:12:43Z"},  // the clock's limits, where overflow would lurk
        {Date::max(), "2262-04-11T23:47:16Z"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(formatIsoDate(testCase.date), testCase.text);
    }
}

TEST(IsoDateTest, FormattedDatesParseBackToTheWholeSecond) {
    for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{-1}, kMarchFirst, std::int64_t{-6'000'000'000},
                                       std::int64_t{7'000'000'000}, std::int64_t{4'107'542'399}}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(parseIsoDate(formatIsoDate(at(seconds) + 123ms)), at(seconds));
    }
}

}  // namespace
}  // namespace vorlith
