#pragma once

#include "platform/base/Error.h"
#include "platform/runtime/Clock.h"

#include <cstdint>
#include <optional>

namespace vorlith::platform {

// A time zone name the calendar does not know.
class CalendarError : public Error {
public:
    using Error::Error;
};

// One local day: from its first moment (inclusive) to the next day's first moment
// (exclusive). Days around a daylight-saving change are shorter or longer than 24 hours,
// and a day whose midnight is skipped starts at the first moment after the gap.
struct DayInterval {
    WallInstant start;
    WallInstant end;
    friend bool operator==(const DayInterval&, const DayInterval&) = default;
};

// Local days and times of one time zone. Every calendar is built on a zone it is given,
// so that nothing depends on the process's TZ at the moment of the call. Calendars count
// in whole milliseconds; a result a `WallInstant` cannot hold is empty.
class Calendar {
public:
    virtual ~Calendar() = default;

    // The day that contains `date`; empty when the calendar cannot compute it.
    virtual std::optional<DayInterval> dayInterval(WallInstant date) const = 0;

    // `hour`:`minute`:00 on the local day of `day`. A wall time skipped by a change of
    // the clocks moves to the first moment after the gap; a wall time that occurs twice
    // is the first one. Empty for an hour outside 0…23 or a minute outside 0…59.
    virtual std::optional<WallInstant> dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                         WallInstant day) const = 0;

    // `date` moved by `days` local days, keeping its wall time (a skipped one moves past
    // the gap). Empty when the calendar cannot compute it.
    virtual std::optional<WallInstant> addingDays(WallInstant date, int days) const = 0;

    // The zone's next change of its UTC offset strictly after `date`; empty when it has
    // none.
    virtual std::optional<WallInstant> nextTimeZoneTransition(WallInstant date) const = 0;
};

}  // namespace vorlith::platform
