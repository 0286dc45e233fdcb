// ICU's calendar, the fake's scripting, and the behaviour callers rely on from any calendar,
// run against both. The two are compared on zones of a fixed UTC offset, the only kind the
// fake models.
#include "platform/calendar/IcuCalendar.h"

#include "platform/calendar/FakeCalendar.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

// Builds a moment from UTC date and clock fields. Expected values are written in UTC throughout,
// so local results have to be converted by the zone's offset before they are compared.
WallInstant utc(int year, unsigned month, unsigned day, int hours, int minutes = 0) {
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hours) +
           std::chrono::minutes(minutes);
}

TEST(IcuCalendarTest, DaysFollowTheGivenZoneNotTheProcesss) {
    // The process runs far from Berlin; the calendar must not care.
    const testing::ScopedTimeZone tokyo("Asia/Tokyo");
    const IcuCalendar berlin("Europe/Berlin");
    struct Case {
        WallInstant moment;
        DayInterval day;
    };
    // Berlin is one hour ahead of UTC in winter and two in summer. 30 March therefore starts at
    // 23:00 UTC the evening before but ends at 22:00 UTC, and 26 October runs the other way, from
    // 22:00 to 23:00.
    const Case cases[] = {
        {utc(2025, 3, 1, 10), {utc(2025, 2, 28, 23), utc(2025, 3, 1, 23)}},
        {utc(2025, 3, 30, 12), {utc(2025, 3, 29, 23), utc(2025, 3, 30, 22)}},     // 23 hours
        {utc(2025, 10, 26, 12), {utc(2025, 10, 25, 22), utc(2025, 10, 26, 23)}},  // 25 hours
        {utc(2025, 3, 30, 22), {utc(2025, 3, 30, 22), utc(2025, 3, 31, 22)}},     // start is inclusive
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(berlin.dayInterval(entry.moment), entry.day);
    }
}

TEST(IcuCalendarTest, SkippedTimesMoveOnAndRepeatedTimesTakeTheFirst) {
    const IcuCalendar berlin("Europe/Berlin");
    // The clocks jump from 02:00 to 03:00 at 01:00 UTC, so 02:30 does not exist. The answer is the
    // first moment after the gap, 03:00 local time, and not 03:30.
    EXPECT_EQ(berlin.dateBySettingTime(2, 30, utc(2025, 3, 30, 12)), utc(2025, 3, 30, 1));
    // 02:30 comes twice on this day, at 00:30 UTC in summer time and at 01:30 UTC in winter time;
    // the earlier one counts.
    EXPECT_EQ(berlin.dateBySettingTime(2, 30, utc(2025, 10, 26, 12)), utc(2025, 10, 26, 0, 30));
    EXPECT_EQ(berlin.dateBySettingTime(23, 59, utc(2025, 7, 1, 12)), utc(2025, 7, 1, 21, 59));

    const IcuCalendar santiago("America/Santiago");
    // Midnight of 2025-09-07 does not exist there: the day starts at 01:00 -03.
    EXPECT_EQ(santiago.dateBySettingTime(0, 0, utc(2025, 9, 7, 12)), utc(2025, 9, 7, 4));
    // The day ends at the next midnight, 00:00 -03 or 03:00 UTC, and so lasts 23 hours.
    EXPECT_EQ(santiago.dayInterval(utc(2025, 9, 7, 12)), (DayInterval{utc(2025, 9, 7, 4), utc(2025, 9, 8, 3)}));
    // The date given is local midnight of 6 September at -04. One day later that wall time is
    // skipped, so the result moves to 01:00 -03.
    EXPECT_EQ(santiago.addingDays(utc(2025, 9, 6, 4), 1), utc(2025, 9, 7, 4));
}

TEST(IcuCalendarTest, TimesOutsideTheClockAreRefused) {
    const IcuCalendar calendar("UTC");
    const auto day = utc(2025, 3, 1, 12);
    // Hour and minute must each be in range by themselves: 0:60 would add up to a valid 01:00, and
    // 0:-30 to 23:30 of the day before. The two huge hours still fit 64 bits when multiplied by
    // 60, so a check for overflow in that product would not catch them.
    for (const auto& [hour, minute] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {24, 0}, {-1, 0}, {0, -30}, {0, 60}, {INT64_MAX / 60, 0}, {INT64_MIN / 60, 0}}) {
        EXPECT_FALSE(calendar.dateBySettingTime(hour, minute, day)) << hour << ":" << minute;
    }
}

TEST(IcuCalendarTest, NextTransitionIsTheNextChangeOfTheClock) {
    EXPECT_EQ(IcuCalendar("Europe/Berlin").nextTimeZoneTransition(utc(2025, 3, 1, 0)), utc(2025, 3, 30, 1));
    // Asked at the very moment of a change, the calendar must give the following one. A caller
    // that steps from change to change would otherwise stay in place.
    EXPECT_EQ(IcuCalendar("Europe/Berlin").nextTimeZoneTransition(utc(2025, 3, 30, 1)), utc(2025, 10, 26, 1));
    EXPECT_EQ(IcuCalendar("America/Santiago").nextTimeZoneTransition(utc(2025, 5, 1, 0)), utc(2025, 9, 7, 4));
    EXPECT_FALSE(IcuCalendar("UTC").nextTimeZoneTransition(utc(2025, 5, 1, 0)));
}

TEST(IcuCalendarTest, AnUnknownZoneIsATypedError) {
    for (const char* zone : {"Mars/Olympus_Mons", "", "../../etc/passwd"}) {
        try {
            IcuCalendar calendar(zone);
            // Reached only when the constructor accepts the name. The handler below takes
            // CalendarError alone, so an exception of an unrelated type fails the test as well.
            ADD_FAILURE() << zone;
        } catch (const CalendarError& error) {
            EXPECT_NE(std::string(error.what()).find("Unknown time zone"), std::string::npos);
        }
    }
}

TEST(IcuCalendarTest, TheCurrentCalendarFollowsTheReloadedSystemZone) {
    {
        const testing::ScopedTimeZone zone("America/Santiago");
        IcuCalendar::reloadSystemZone();
        EXPECT_EQ(IcuCalendar::systemZoneID(), "America/Santiago");
        // In July Santiago is four hours behind UTC, so its midnight falls at 04:00 UTC.
        EXPECT_EQ(IcuCalendar::current()->dayInterval(utc(2025, 7, 1, 12))->start, utc(2025, 7, 1, 4));
    }
    // This reload has to follow the closing brace: within the block `zone` is still alive, and
    // Santiago would be read again and kept for later tests.
    IcuCalendar::reloadSystemZone();
}

TEST(FakeCalendarTest, KeepsTheCalendarContractAtAFixedOffset) {
    FakeCalendar calendar(2h);
    // 23:00 UTC is already 01:00 on 2 March at this offset, so the day runs from 22:00 UTC to
    // 22:00 UTC.
    EXPECT_EQ(calendar.dayInterval(utc(2025, 3, 1, 23)), (DayInterval{utc(2025, 3, 1, 22), utc(2025, 3, 2, 22)}));
    EXPECT_EQ(calendar.dateBySettingTime(6, 15, utc(2025, 3, 1, 12)), utc(2025, 3, 1, 4, 15));
    EXPECT_FALSE(calendar.dateBySettingTime(24, 0, utc(2025, 3, 1, 12)));
    // Makes a valid time fail: the same call that gave 04:15 UTC above is empty from here on.
    calendar.withholdTime(6, 15);
    EXPECT_FALSE(calendar.dateBySettingTime(6, 15, utc(2025, 3, 1, 12)));
    // The changes are given out of order on purpose: the earliest one after the date must be
    // found, not the first in the list. Asked at the last change itself, the fake has none left.
    calendar.setTransitions({utc(2025, 4, 1, 0), utc(2025, 3, 20, 0)});
    EXPECT_EQ(calendar.nextTimeZoneTransition(utc(2025, 3, 1, 0)), utc(2025, 3, 20, 0));
    EXPECT_FALSE(calendar.nextTimeZoneTransition(utc(2025, 4, 1, 0)));
}

// One calendar under test for the shared behaviour. It holds a function instead of a calendar,
// which keeps it copyable as a test parameter and lets each case choose its own offset.
struct Implementation {
    const char* name;
    // A calendar whose local time is always `offset` ahead of UTC.
    std::unique_ptr<Calendar> (*make)(std::chrono::hours offset);
};

// ICU names the fixed-offset zones with the sign turned round: "Etc/GMT-2" is two hours
// ahead of UTC.
std::unique_ptr<Calendar> makeIcu(std::chrono::hours offset) {
    if (offset == 0h) return std::make_unique<IcuCalendar>("UTC");
    const std::string sign = offset > 0h ? "-" : "+";
    // The sign is already in the name, so only the absolute count follows: -5h becomes
    // "Etc/GMT+5".
    return std::make_unique<IcuCalendar>("Etc/GMT" + sign + std::to_string(std::abs(offset.count())));
}

std::unique_ptr<Calendar> makeFake(std::chrono::hours offset) { return std::make_unique<FakeCalendar>(offset); }

// 14 hours ahead and 12 behind are the outermost zones that the Etc/GMT names offer.
const std::chrono::hours offsets[] = {0h, 2h, -5h, 14h, -12h};

class CalendarBehaviour : public ::testing::TestWithParam<Implementation> {
protected:
    // Makes a new calendar on each call, owned by the caller. In `calendar(offset)->...` it lives
    // until the end of the full expression, which is long enough because the results are values.
    std::unique_ptr<Calendar> calendar(std::chrono::hours offset) const { return GetParam().make(offset); }
};

TEST_P(CalendarBehaviour, ADayRunsFromLocalMidnightToTheNext) {
    struct Case {
        std::chrono::hours offset;
        WallInstant moment;
        DayInterval day;
    };
    // The row before 1970 guards the rounding of negative counts: its local time is 25 hours
    // before the epoch, which is day -2, while division that cuts toward zero would give day -1.
    // In the row with 1ns, rounding to the nearest millisecond would land on the next day.
    const Case cases[] = {
        {0h, utc(2025, 3, 1, 10, 20), {utc(2025, 3, 1, 0), utc(2025, 3, 2, 0)}},
        {2h, utc(2025, 3, 1, 23), {utc(2025, 3, 1, 22), utc(2025, 3, 2, 22)}},  // already tomorrow there
        {2h, utc(2025, 3, 1, 21, 59), {utc(2025, 2, 28, 22), utc(2025, 3, 1, 22)}},
        {2h, utc(2025, 3, 1, 22), {utc(2025, 3, 1, 22), utc(2025, 3, 2, 22)}},          // the start is inclusive
        {0h, utc(2025, 3, 2, 0) - 1ns, {utc(2025, 3, 1, 0), utc(2025, 3, 2, 0)}},       // the end is not
        {-5h, utc(2025, 1, 1, 3), {utc(2024, 12, 31, 5), utc(2025, 1, 1, 5)}},          // still last year there
        {14h, utc(2024, 2, 28, 12), {utc(2024, 2, 28, 10), utc(2024, 2, 29, 10)}},      // a leap day
        {-12h, utc(1969, 12, 31, 11), {utc(1969, 12, 30, 12), utc(1969, 12, 31, 12)}},  // before 1970
    };
    // `entry` must stay a reference: the case number in the message is its distance from the start
    // of the array, and a copy would lie elsewhere.
    for (const auto& entry : cases) {
        EXPECT_EQ(calendar(entry.offset)->dayInterval(entry.moment), entry.day)
            << "offset " << entry.offset.count() << "h, case " << (&entry - cases);
    }
}

TEST_P(CalendarBehaviour, ATimeIsSetOnTheLocalDay) {
    struct Case {
        std::chrono::hours offset;
        WallInstant day;
        std::int64_t hour, minute;
        WallInstant expected;
    };
    // The day is the local one, which may differ from the UTC date. At -5h, 02:00 UTC on 1 March
    // is 21:00 on 28 February, and 23:59 of that day is 04:59 UTC on 1 March. At 14h, 11:00 UTC on
    // 31 December is already New Year's Day, whose midnight was at 10:00 UTC.
    const Case cases[] = {
        {0h, utc(2025, 3, 1, 12), 6, 15, utc(2025, 3, 1, 6, 15)},
        {2h, utc(2025, 3, 1, 12), 6, 15, utc(2025, 3, 1, 4, 15)},
        {2h, utc(2025, 3, 1, 23), 0, 0, utc(2025, 3, 1, 22)},
        {2h, utc(2025, 3, 1, 23), 23, 59, utc(2025, 3, 2, 21, 59)},
        {-5h, utc(2025, 3, 1, 2), 23, 59, utc(2025, 3, 1, 4, 59)},
        {14h, utc(2025, 12, 31, 11), 0, 0, utc(2025, 12, 31, 10)},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(calendar(entry.offset)->dateBySettingTime(entry.hour, entry.minute, entry.day), entry.expected)
            << "offset " << entry.offset.count() << "h, case " << (&entry - cases);
    }
}

TEST_P(CalendarBehaviour, TimesOutsideTheClockAreRefused) {
    // In the last pair both parts are at the limit, so adding them up before checking them would
    // overflow.
    const std::pair<std::int64_t, std::int64_t> times[] = {
        {24, 0}, {-1, 0}, {0, -30}, {0, 60}, {INT64_MAX / 60, 0}, {INT64_MIN / 60, 0}, {INT64_MAX, INT64_MAX}};
    for (const auto offset : offsets) {
        const auto zone = calendar(offset);
        for (const auto& [hour, minute] : times) {
            EXPECT_FALSE(zone->dateBySettingTime(hour, minute, utc(2025, 3, 1, 12)))
                << offset.count() << "h " << hour << ":" << minute;
        }
    }
}

TEST_P(CalendarBehaviour, AddingDaysKeepsTheWallTime) {
    struct Case {
        std::chrono::hours offset;
        WallInstant date;
        int days;
        WallInstant expected;
    };
    // The rows with 366 and -365 days both span a year, but only the first crosses 29 February
    // 2024.
    const Case cases[] = {
        {0h, utc(2025, 3, 1, 10, 20), 1, utc(2025, 3, 2, 10, 20)},
        {2h, utc(2025, 2, 28, 23), 1, utc(2025, 3, 1, 23)},
        {-5h, utc(2024, 2, 28, 12), 366, utc(2025, 2, 28, 12)},  // over a leap day
        {0h, utc(2025, 3, 1, 0), -365, utc(2024, 3, 1, 0)},
        {14h, utc(2025, 3, 1, 7, 30), 0, utc(2025, 3, 1, 7, 30)},
        // Calendars count in whole milliseconds: what is finer is dropped.
        {0h, utc(2025, 3, 1, 10) + 123'456'789ns, 1, utc(2025, 3, 2, 10) + 123ms},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(calendar(entry.offset)->addingDays(entry.date, entry.days), entry.expected)
            << "offset " << entry.offset.count() << "h, case " << (&entry - cases);
    }
}

TEST_P(CalendarBehaviour, AFixedOffsetNeverChanges) {
    for (const auto offset : offsets) {
        const auto zone = calendar(offset);
        // The two dates in 2025 are the days on which Berlin changes its clocks, so a zone that
        // follows such rules would answer here.
        for (const auto date : {utc(1970, 1, 1, 0), utc(2025, 3, 30, 0), utc(2025, 10, 26, 0)}) {
            EXPECT_FALSE(zone->nextTimeZoneTransition(date)) << offset.count() << "h";
        }
    }
}

TEST_P(CalendarBehaviour, MomentsAWallInstantCannotHoldGiveNothing) {
    constexpr auto latest = WallInstant::max();    // in April 2262
    constexpr auto earliest = WallInstant::min();  // in September 1677
    // Midnight of 11 April 2262 still fits a WallInstant and the next midnight does not, so these
    // two lines sit on either side of the limit.
    EXPECT_EQ(calendar(0h)->addingDays(utc(2262, 4, 10, 0), 1), utc(2262, 4, 11, 0));
    EXPECT_FALSE(calendar(0h)->addingDays(utc(2262, 4, 10, 0), 2));
    for (const auto offset : offsets) {
        SCOPED_TRACE(std::to_string(offset.count()) + "h");
        const auto zone = calendar(offset);
        // The end of a day is exclusive and so lies after every moment in it. For the latest
        // moment it cannot be held, and the whole interval is empty, not cut off at the limit.
        EXPECT_FALSE(zone->dayInterval(latest));
        EXPECT_FALSE(zone->dayInterval(earliest));
        EXPECT_FALSE(zone->dateBySettingTime(23, 59, latest));
        EXPECT_FALSE(zone->dateBySettingTime(0, 0, earliest));
        // INT_MAX days are nearly six million years, far beyond the range, so the result must come
        // back empty and not wrap round to a plausible date.
        EXPECT_FALSE(zone->addingDays(utc(2025, 3, 1, 0), INT_MAX));
        EXPECT_FALSE(zone->addingDays(utc(2025, 3, 1, 0), INT_MIN));
        EXPECT_FALSE(zone->addingDays(latest, 1));
        EXPECT_FALSE(zone->addingDays(earliest, -1));
        EXPECT_FALSE(zone->nextTimeZoneTransition(latest));
    }
}

// Runs each CalendarBehaviour test once per implementation. The names end up in the test names, as
// in ".../Icu", and GoogleTest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Calendars, CalendarBehaviour,
                         ::testing::Values(Implementation{"Icu", makeIcu}, Implementation{"Fake", makeFake}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::platform
