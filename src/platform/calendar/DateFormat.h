#pragma once

#include "platform/runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith::platform {

// Dates as the user reads them, on ICU: times of day and dates in one locale's formats,
// and the local fields the views compare, all in one named time zone.
class DateFormat {
public:
    // `locale` is an ICU locale name ("zh_CN", "en_US"); `zoneID` an Olson name. An
    // unknown zone counts as UTC, so a view never fails over it.
    DateFormat(std::string_view locale, std::string_view zoneID);
    ~DateFormat();
    DateFormat(const DateFormat&) = delete;
    DateFormat& operator=(const DateFormat&) = delete;

    // The time of day alone, in the locale's short style ("15:05", "3:05 PM").
    std::string shortTime(WallInstant date) const;
    // The locale's abbreviated date with the short time ("2026年12月19日 15:05").
    std::string abbreviatedDateTime(WallInstant date) const;
    // Local hour × 60 + minute.
    std::int64_t minuteOfDay(WallInstant date) const;
    // How many local calendar days lie from the day of `from` to the day of `to`
    // (1: `to` falls on the next day; negative: before).
    std::int64_t daysBetween(WallInstant from, WallInstant to) const;
    // `hour`:`minute` on the given local date; none when the calendar cannot form it.
    std::optional<WallInstant> date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                    std::int32_t minute) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith::platform
