#pragma once

#include "platform/calendar/Calendar.h"

#include <map>
#include <utility>
#include <vector>

namespace vorlith::platform {

// A calendar for tests: days of exactly 24 hours at a fixed offset from UTC, with no
// daylight-saving changes of its own. Otherwise it computes as ICU's calendar does on such a
// zone (CalendarTests.cpp). Tests can list the zone transitions it reports, shift
// or withhold the moment it builds for a given hour and minute (as a zone with a change at
// that time would), and make it fail to compute days.
class FakeCalendar final : public Calendar {
public:
    explicit FakeCalendar(std::chrono::seconds utcOffset = std::chrono::seconds(0)) : offset_(utcOffset) {}

    std::optional<DayInterval> dayInterval(WallInstant date) const override;
    std::optional<WallInstant> dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                 WallInstant day) const override;
    std::optional<WallInstant> addingDays(WallInstant date, int days) const override;
    std::optional<WallInstant> nextTimeZoneTransition(WallInstant date) const override;

    // Reported by `nextTimeZoneTransition`, which returns the first one after its argument.
    void setTransitions(std::vector<WallInstant> transitions) { transitions_ = std::move(transitions); }
    // The moment built for `hour`:`minute` on any day is moved by `shift`.
    void shiftTime(std::int64_t hour, std::int64_t minute, Duration shift) { shifts_[{hour, minute}] = shift; }
    // No moment is built for `hour`:`minute`.
    void withholdTime(std::int64_t hour, std::int64_t minute) { withheld_[{hour, minute}] = true; }
    // While set, `dayInterval` and `addingDays` give nothing.
    void setFailsDays(bool fails) { failsDays_ = fails; }

private:
    // The first moment of the local day of `date`, in milliseconds since 1970.
    std::chrono::milliseconds localDayStart(WallInstant date) const;

    std::chrono::seconds offset_;
    std::vector<WallInstant> transitions_;
    std::map<std::pair<std::int64_t, std::int64_t>, Duration> shifts_;
    std::map<std::pair<std::int64_t, std::int64_t>, bool> withheld_;
    bool failsDays_ = false;
};

}  // namespace vorlith::platform
