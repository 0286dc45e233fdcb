/*
 * Computes days by plain arithmetic on milliseconds since 1970. `localDayStart` finds local
 * midnight, `dayInterval` and `dateBySettingTime` build on it, and `toInstant` turns a result back
 * into a moment or refuses it. The settings a test made are consulted on the way and can move a
 * computed answer or replace it with none.
 */
#include "platform/calendar/FakeCalendar.h"

namespace vorlith::platform {

namespace {

using Days = std::chrono::days;
using Milliseconds = std::chrono::milliseconds;

// As ICU's calendar counts: whole milliseconds (a finer part dropped towards 1970), and a
// result a `WallInstant` cannot hold is no result.
Milliseconds toMilliseconds(WallInstant instant) {
    return std::chrono::duration_cast<Milliseconds>(instant.time_since_epoch());
}

std::optional<WallInstant> toInstant(Milliseconds milliseconds) {
    // The bound lies one millisecond inside the clock's range, so the cast back cannot overflow.
    constexpr auto limit = std::chrono::duration_cast<Milliseconds>(WallInstant::duration::max()) - Milliseconds(1);
    if (milliseconds > limit || milliseconds < -limit) return std::nullopt;
    return WallInstant(std::chrono::duration_cast<WallInstant::duration>(milliseconds));
}

}  // namespace

Milliseconds FakeCalendar::localDayStart(WallInstant date) const {
    // Shifts to local time, cuts to the day and shifts back: at +2 h, 23:00 UTC is 01:00 local,
    // and that day began at 22:00 UTC. `floor` also rounds down before 1970, where a plain cast
    // would give the start of the following day.
    return std::chrono::floor<Days>(toMilliseconds(date) + offset_) - offset_;
}

std::optional<DayInterval> FakeCalendar::dayInterval(WallInstant date) const {
    if (failsDays_) return std::nullopt;
    const auto start = localDayStart(date);
    const auto first = toInstant(start);
    const auto next = toInstant(start + Days(1));
    if (!first || !next) return std::nullopt;
    return DayInterval{*first, *next};
}

std::optional<WallInstant> FakeCalendar::dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                           WallInstant day) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    if (withheld_.contains({hour, minute})) return std::nullopt;
    // A time is built from the start of its day, so failing days stop this method too.
    if (failsDays_) return std::nullopt;
    auto result = toInstant(localDayStart(day) + std::chrono::hours(hour) + std::chrono::minutes(minute));
    if (!result) return std::nullopt;
    // Found by the time asked for, not the moment built. Withheld times were refused above, so
    // they win over a shift.
    if (const auto shift = shifts_.find({hour, minute}); shift != shifts_.end()) {
        *result += std::chrono::duration_cast<WallInstant::duration>(shift->second);
    }
    return result;
}

std::optional<WallInstant> FakeCalendar::addingDays(WallInstant date, int days) const {
    if (failsDays_) return std::nullopt;
    return toInstant(toMilliseconds(date) + Days(days));
}

std::optional<WallInstant> FakeCalendar::nextTimeZoneTransition(WallInstant date) const {
    std::optional<WallInstant> next;
    for (const auto transition : transitions_) {
        // The list may be in any order, so the earliest match is kept; a transition at `date`
        // itself does not count.
        if (transition > date && (!next || transition < *next)) next = transition;
    }
    return next;
}

}  // namespace vorlith::platform
