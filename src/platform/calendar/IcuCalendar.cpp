/*
 * Answers questions about local days by letting ICU resolve wall-clock times in one zone. The
 * constructor sets up a prototype calendar with its rules for skipped and repeated times. The day
 * methods work on a copy: `localDate` splits a moment into local fields, and `build` turns fields
 * back into a moment. Results pass through `fromUDate`, which refuses what the clock cannot hold.
 * The static functions deal with ICU's process-wide default zone, which a calendar reads only
 * through the name given to its constructor.
 */
#include "platform/calendar/IcuCalendar.h"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>

namespace vorlith::platform {

namespace {

// UDate is a double of milliseconds; beyond 2^53 it no longer holds whole milliseconds,
// and far beyond the clock's range the conversion back would overflow.
constexpr double kLargestUDate = 9007199254740992.0;

UDate toUDate(WallInstant instant) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

std::optional<WallInstant> fromUDate(UDate date) {
    // Must come before `llround`, whose result is unspecified for a value that does not fit its
    // type.
    if (!std::isfinite(date) || std::fabs(date) > kLargestUDate) return std::nullopt;
    const std::chrono::milliseconds milliseconds(static_cast<std::int64_t>(std::llround(date)));
    // system_clock counts nanoseconds here; keep to what it can hold.
    constexpr auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(WallInstant::duration::max()).count() - 1;
    if (milliseconds.count() > limit || milliseconds.count() < -limit) return std::nullopt;
    return WallInstant(std::chrono::duration_cast<WallInstant::duration>(milliseconds));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

struct IcuCalendar::Impl {
    std::unique_ptr<icu::Calendar> prototype;

    // ICU calendars keep their fields between calls, so every call works on its own copy
    // and the object stays safe to share.
    std::unique_ptr<icu::Calendar> copy() const { return std::unique_ptr<icu::Calendar>(prototype->clone()); }

    // The moment of `hour`:`minute` on the given local date; a day number past the
    // month's end rolls over, as the lenient calendar allows.
    static std::optional<WallInstant> build(icu::Calendar& calendar, std::int32_t era, std::int32_t year,
                                            std::int32_t month, std::int32_t day, std::int32_t hour,
                                            std::int32_t minute) {
        // Fields left by `localDate` would otherwise compete with the new ones, and its
        // milliseconds would stay in the result.
        calendar.clear();
        // ICU's year counts within its era, so the year alone would turn a date BC into one AD.
        calendar.set(UCAL_ERA, era);
        calendar.set(year, month, day, hour, minute, 0);
        UErrorCode status = U_ZERO_ERROR;
        const UDate result = calendar.getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return fromUDate(result);
    }

    struct LocalDate {
        std::int32_t era, year, month, day;
    };

    static std::optional<LocalDate> localDate(icu::Calendar& calendar, WallInstant instant) {
        // ICU calls do nothing once `status` holds a failure, so one check after the last read
        // covers them all.
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(instant), status);
        // The month stays in ICU's count from 0, which `build` hands back unchanged.
        LocalDate date{calendar.get(UCAL_ERA, status), calendar.get(UCAL_YEAR, status),
                       calendar.get(UCAL_MONTH, status), calendar.get(UCAL_DATE, status)};
        if (U_FAILURE(status)) return std::nullopt;
        return date;
    }
};

IcuCalendar::IcuCalendar(std::string_view zoneID) : impl_(std::make_unique<Impl>()), zoneID_(zoneID) {
    const auto name =
        icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), static_cast<std::int32_t>(zoneID.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    icu::UnicodeString builtID;
    // ICU answers an unknown name with its "unknown" zone (GMT) rather than failing.
    if (!zone || zone->getID(builtID) == icu::UnicodeString(UNICODE_STRING_SIMPLE("Etc/Unknown"))) {
        throw CalendarError("Unknown time zone \"" + std::string(zoneID) + "\"");
    }
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone, hence `release()`.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), status);
    if (U_FAILURE(status)) {
        throw CalendarError("Can't build a calendar for \"" + std::string(zoneID) + "\": " + u_errorName(status));
    }
    // Copies inherit both options. A time in a gap becomes the first moment after it: 02:30 on a
    // day whose clock jumps from 02:00 to 03:00 gives 03:00. A time that occurs twice gives the
    // earlier moment.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    impl_->prototype = std::move(calendar);
}

IcuCalendar::~IcuCalendar() = default;

std::optional<DayInterval> IcuCalendar::dayInterval(WallInstant date) const {
    auto calendar = impl_->copy();
    const auto local = Impl::localDate(*calendar, date);
    if (!local) return std::nullopt;
    const auto start = Impl::build(*calendar, local->era, local->year, local->month, local->day, 0, 0);
    // Building the next midnight, rather than adding 24 hours, gives days of 23 or 25 hours their
    // true length. On 31 March the day passed is 32, which rolls over to 1 April.
    const auto end = Impl::build(*calendar, local->era, local->year, local->month, local->day + 1, 0, 0);
    // Callers can rely on an interval that is never empty or reversed.
    if (!start || !end || *end <= *start) return std::nullopt;
    return DayInterval{*start, *end};
}

std::optional<WallInstant> IcuCalendar::dateBySettingTime(std::int64_t hour, std::int64_t minute,
                                                          WallInstant day) const {
    // Checked on the full 64-bit values, before the casts below could cut them down. The lenient
    // calendar would also accept 24:00 and roll it into the next day.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    auto calendar = impl_->copy();
    const auto local = Impl::localDate(*calendar, day);
    if (!local) return std::nullopt;
    return Impl::build(*calendar, local->era, local->year, local->month, local->day, static_cast<std::int32_t>(hour),
                       static_cast<std::int32_t>(minute));
}

std::optional<WallInstant> IcuCalendar::addingDays(WallInstant date, int days) const {
    auto calendar = impl_->copy();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    // Moves the local date and keeps the wall-clock time, so a day added across a clock change can
    // span 23 or 25 hours. If that time is skipped on the new date, the option set in the
    // constructor decides.
    calendar->add(UCAL_DATE, days, status);
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(result);
}

std::optional<WallInstant> IcuCalendar::nextTimeZoneTransition(WallInstant date) const {
    // Only ICU's `BasicTimeZone` can list transitions; another kind of zone gives none. The
    // prototype is only read here, so no copy is needed.
    const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&impl_->prototype->getTimeZone());
    if (!zone) return std::nullopt;
    UDate from = toUDate(date);
    // Rule changes that only rename the zone or move time between standard and daylight
    // offsets keep the clock where it is; they are not changes anyone sees.
    constexpr int kMaximumSilentTransitions = 16;
    // Bounds the search: after 16 silent transitions in a row the answer is none.
    for (int attempt = 0; attempt < kMaximumSilentTransitions; ++attempt) {
        icu::TimeZoneTransition transition;
        // `false` excludes `from` itself. Without that, continuing from a silent transition would
        // find the same one again.
        if (!zone->getNextTransition(from, false, transition)) return std::nullopt;
        const auto* before = transition.getFrom();
        const auto* after = transition.getTo();
        // The total offset is what counts: going from 1 h standard + 0 h daylight to 0 h + 1 h is
        // silent, while 1 h + 0 h to 1 h + 1 h is a change. A transition without both rules counts
        // as a change.
        if (!before || !after ||
            before->getRawOffset() + before->getDSTSavings() != after->getRawOffset() + after->getDSTSavings()) {
            return fromUDate(transition.getTime());
        }
        from = transition.getTime();
    }
    return std::nullopt;
}

std::string IcuCalendar::systemZoneID() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    return toUtf8(id);
}

// Each call builds a new calendar; one obtained earlier keeps its zone after `reloadSystemZone`.
std::shared_ptr<const Calendar> IcuCalendar::current() {
    try {
        return std::make_shared<IcuCalendar>(systemZoneID());
    } catch (const CalendarError&) {
        return std::make_shared<IcuCalendar>("UTC");
    }
}

void IcuCalendar::reloadSystemZone() {
    ::tzset();
    // `detectHostTimeZone` looks at the host again, where `createDefault` would return the zone
    // ICU already keeps. `adoptDefault` takes ownership of the result and changes the default for
    // the whole process.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}

}  // namespace vorlith::platform
