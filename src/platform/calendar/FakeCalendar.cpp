#include "platform/calendar/FakeCalendar.h"

#include <algorithm>

namespace vorlith::platform {

namespace {

using Days = std::chrono::days;

}  // namespace

std::optional<DayInterval> FakeCalendar::dayInterval(WallInstant date) const {
    if (failsDays_) return std::nullopt;
    const auto local = date + offset_;
    const auto start = std::chrono::floor<Days>(local) - offset_;
    return DayInterval{start, start + Days(1)};
}

std::optional<WallInstant> FakeCalendar::dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                           WallInstant day) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    if (withheld_.contains({hour, minute})) return std::nullopt;
    const auto interval = dayInterval(day);
    if (!interval) return std::nullopt;
    WallInstant result = interval->start + std::chrono::hours(hour) + std::chrono::minutes(minute);
    if (const auto shift = shifts_.find({hour, minute}); shift != shifts_.end()) {
        result += std::chrono::duration_cast<WallInstant::duration>(shift->second);
    }
    return result;
}

std::optional<WallInstant> FakeCalendar::addingDays(WallInstant date, int days) const {
    if (failsDays_) return std::nullopt;
    return date + Days(days);
}

std::optional<WallInstant> FakeCalendar::nextTimeZoneTransition(WallInstant date) const {
    std::optional<WallInstant> next;
    for (const auto transition : transitions_) {
        if (transition > date && (!next || transition < *next)) next = transition;
    }
    return next;
}

}  // namespace vorlith::platform
