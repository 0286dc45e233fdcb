/*
 * Checks the ICU calendar against known clock changes in Berlin and Santiago, and the fake one at
 * a fixed offset. Expected values are written in UTC through `utc`, so the tests do not use the
 * code under test to compute them. Most cases sit on the edges: days with a clock change, skipped
 * and repeated times, and moments that are themselves a boundary. The reload test changes ICU's
 * process-wide default and has to put it back.
 */
#include "platform/calendar/IcuCalendar.h"

#include "platform/calendar/FakeCalendar.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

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
    // Berlin's midnight is 23:00 UTC in winter and 22:00 UTC in summer, so a day with a clock
    // change has a different offset at each end.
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
    // At 01:00 UTC the clock jumps from 02:00 to 03:00; 02:30 becomes 03:00, not 03:30.
    EXPECT_EQ(berlin.dateBySettingTime(2, 30, utc(2025, 3, 30, 12)), utc(2025, 3, 30, 1));
    // 02:30 occurs at 00:30 UTC in summer time and again at 01:30 UTC.
    EXPECT_EQ(berlin.dateBySettingTime(2, 30, utc(2025, 10, 26, 12)), utc(2025, 10, 26, 0, 30));
    EXPECT_EQ(berlin.dateBySettingTime(23, 59, utc(2025, 7, 1, 12)), utc(2025, 7, 1, 21, 59));

    const IcuCalendar santiago("America/Santiago");
    // Midnight of 2025-09-07 does not exist there: the day starts at 01:00 -03.
    EXPECT_EQ(santiago.dateBySettingTime(0, 0, utc(2025, 9, 7, 12)), utc(2025, 9, 7, 4));
    EXPECT_EQ(santiago.dayInterval(utc(2025, 9, 7, 12)), (DayInterval{utc(2025, 9, 7, 4), utc(2025, 9, 8, 3)}));
    // Local midnight of 6 September is 04:00 UTC at -04. The next midnight is skipped, so the
    // result is 01:00 at -03, again 04:00 UTC.
    EXPECT_EQ(santiago.addingDays(utc(2025, 9, 6, 4), 1), utc(2025, 9, 7, 4));
}

TEST(IcuCalendarTest, TimesOutsideTheClockAreRefused) {
    const IcuCalendar calendar("UTC");
    const auto day = utc(2025, 3, 1, 12);
    // A lenient calendar would roll the small values into a neighbouring hour or day. The huge
    // hours must be refused before they are narrowed to 32 bits.
    for (const auto& [hour, minute] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {24, 0}, {-1, 0}, {0, -30}, {0, 60}, {INT64_MAX / 60, 0}, {INT64_MIN / 60, 0}}) {
        EXPECT_FALSE(calendar.dateBySettingTime(hour, minute, day)) << hour << ":" << minute;
    }
}

TEST(IcuCalendarTest, NextTransitionIsTheNextChangeOfTheClock) {
    EXPECT_EQ(IcuCalendar("Europe/Berlin").nextTimeZoneTransition(utc(2025, 3, 1, 0)), utc(2025, 3, 30, 1));
    // Starting exactly on a transition gives the following one.
    EXPECT_EQ(IcuCalendar("Europe/Berlin").nextTimeZoneTransition(utc(2025, 3, 30, 1)), utc(2025, 10, 26, 1));
    EXPECT_EQ(IcuCalendar("America/Santiago").nextTimeZoneTransition(utc(2025, 5, 1, 0)), utc(2025, 9, 7, 4));
    EXPECT_FALSE(IcuCalendar("UTC").nextTimeZoneTransition(utc(2025, 5, 1, 0)));
}

TEST(IcuCalendarTest, AnUnknownZoneIsATypedError) {
    for (const char* zone : {"Mars/Olympus_Mons", "", "../../etc/passwd"}) {
        try {
            IcuCalendar calendar(zone);
            // Reached only if nothing was thrown; an exception of another type passes the handler
            // and fails the test as well.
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
        // Santiago is at -04 in July, so its day starts at 04:00 UTC.
        EXPECT_EQ(IcuCalendar::current()->dayInterval(utc(2025, 7, 1, 12))->start, utc(2025, 7, 1, 4));
    }
    // Runs after `zone` has left its scope; otherwise ICU's default would remain Santiago for
    // later tests in the process.
    IcuCalendar::reloadSystemZone();
}

TEST(FakeCalendarTest, KeepsTheCalendarContractAtAFixedOffset) {
    FakeCalendar calendar(2h);
    // 23:00 UTC is already 01:00 on 2 March at +2 h, so the day began an hour earlier.
    EXPECT_EQ(calendar.dayInterval(utc(2025, 3, 1, 23)), (DayInterval{utc(2025, 3, 1, 22), utc(2025, 3, 2, 22)}));
    EXPECT_EQ(calendar.dateBySettingTime(6, 15, utc(2025, 3, 1, 12)), utc(2025, 3, 1, 4, 15));
    EXPECT_FALSE(calendar.dateBySettingTime(24, 0, utc(2025, 3, 1, 12)));
    calendar.withholdTime(6, 15);
    EXPECT_FALSE(calendar.dateBySettingTime(6, 15, utc(2025, 3, 1, 12)));
    // Listed out of order, so taking the first entry after the date would wrongly give April.
    calendar.setTransitions({utc(2025, 4, 1, 0), utc(2025, 3, 20, 0)});
    EXPECT_EQ(calendar.nextTimeZoneTransition(utc(2025, 3, 1, 0)), utc(2025, 3, 20, 0));
    EXPECT_FALSE(calendar.nextTimeZoneTransition(utc(2025, 4, 1, 0)));
}

}  // namespace
}  // namespace vorlith::platform
