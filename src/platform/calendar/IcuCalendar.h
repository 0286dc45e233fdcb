#pragma once

#include "platform/calendar/Calendar.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorlith::platform {

// The Gregorian calendar of one named time zone, on ICU.
class IcuCalendar final : public Calendar {
public:
    // `zoneID` is an Olson name such as "Europe/Berlin" or "UTC". Throws `CalendarError`
    // for a name ICU does not know.
    explicit IcuCalendar(std::string_view zoneID);
    ~IcuCalendar() override;
    IcuCalendar(const IcuCalendar&) = delete;
    IcuCalendar& operator=(const IcuCalendar&) = delete;

    const std::string& zoneID() const { return zoneID_; }

    std::optional<DayInterval> dayInterval(WallInstant date) const override;
    std::optional<WallInstant> dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                 WallInstant day) const override;
    std::optional<WallInstant> addingDays(WallInstant date, int days) const override;
    std::optional<WallInstant> nextTimeZoneTransition(WallInstant date) const override;

    // The user's zone as ICU knows it now (its default zone), e.g. "Europe/Berlin".
    static std::string systemZoneID();
    // A calendar on the user's zone of this moment; falls back to UTC when that zone
    // cannot be built.
    static std::shared_ptr<const Calendar> current();
    // Re-reads the system's zone after /etc/localtime or TZ changed: the C library's
    // (tzset) and ICU's default zone, which ICU otherwise keeps for the whole run.
    static void reloadSystemZone();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string zoneID_;
};

}  // namespace vorlith::platform
