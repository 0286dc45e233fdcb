/*
 * Formats moments and reads their local fields through ICU objects that the constructor builds
 * once and `Impl` owns. `toUDate` turns each `WallInstant` into ICU's milliseconds; the two text
 * methods pass it to a ready formatter, while the numeric ones set the shared calendar to it and
 * read a field. That calendar changes even in const methods, so its state holds only until the
 * next call.
 */
#include "platform/calendar/DateFormat.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>

namespace vorlith::platform {

namespace {

UDate toUDate(WallInstant instant) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

}  // namespace

struct DateFormat::Impl {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::DateFormat> time;
    std::unique_ptr<icu::DateFormat> dateTime;

    std::string format(const icu::DateFormat* formatter, WallInstant date) const {
        // ICU's factories can return null; the text is then empty.
        if (!formatter) return {};
        icu::UnicodeString text;
        formatter->format(toUDate(date), text);
        std::string result;
        text.toUTF8String(result);
        return result;
    }

    // The calendar set to `date`; the fields are read right after.
    icu::Calendar& at(WallInstant date) const {
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(toUDate(date), status);
        return *calendar;
    }
    std::int32_t field(WallInstant date, UCalendarDateFields which) const {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t value = at(date).get(which, status);
        return U_FAILURE(status) ? 0 : value;
    }
};

DateFormat::DateFormat(std::string_view locale, std::string_view zoneID) : impl_(std::make_unique<Impl>()) {
    const icu::Locale where(std::string(locale).c_str());
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), zoneID.size()))));
    // ICU answers an unknown name with its "unknown" zone, not with null, so both are checked.
    if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar.reset(new icu::GregorianCalendar(*zone, where, status));
    impl_->time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
    impl_->dateTime.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (impl_->time) impl_->time->setTimeZone(*zone);
    if (impl_->dateTime) impl_->dateTime->setTimeZone(*zone);
    // The calendar and formatters above hold clones of the zone; this move comes last because it
    // empties `zone`.
    impl_->zone = std::move(zone);
}

DateFormat::~DateFormat() = default;

std::string DateFormat::shortTime(WallInstant date) const { return impl_->format(impl_->time.get(), date); }

std::string DateFormat::abbreviatedDateTime(WallInstant date) const {
    return impl_->format(impl_->dateTime.get(), date);
}

// Both reads set the calendar to the same moment: 15:05 gives 15 × 60 + 5 = 905.
std::int64_t DateFormat::minuteOfDay(WallInstant date) const {
    return std::int64_t{impl_->field(date, UCAL_HOUR_OF_DAY)} * 60 + impl_->field(date, UCAL_MINUTE);
}

// Julian day numbers change at local midnight, so from 23:59 to 00:01 the next day is 1, though
// only two minutes pass.
std::int64_t DateFormat::daysBetween(WallInstant from, WallInstant to) const {
    return std::int64_t{impl_->field(to, UCAL_JULIAN_DAY)} - impl_->field(from, UCAL_JULIAN_DAY);
}

std::optional<WallInstant> DateFormat::date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                            std::int32_t minute) const {
    icu::Calendar& calendar = *impl_->calendar;
    // Drops what an earlier call left behind, milliseconds included, which `set` below does not
    // touch.
    calendar.clear();
    // ICU counts months from 0, so December goes in as 11. The calendar is lenient by default: 31
    // April becomes 1 May.
    calendar.set(year, month - 1, day, hour, minute, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate result = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return WallInstant(std::chrono::duration_cast<WallInstant::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(result))));
}

}  // namespace vorlith::platform
