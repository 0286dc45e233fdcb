#include "platform/values/IsoDate.h"

#include <cstdint>

namespace vorlith {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// "YYYY-MM-DDTHH:MM:SS", then "Z" or "+HH:MM" / "-HH:MM".
constexpr std::size_t kDateTimeLength = 19;
constexpr std::size_t kOffsetLength = 6;

void appendDigits(std::string& text, long long value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    for (int pad = count; pad < width; ++pad) text += '0';
    while (count > 0) text += digits[--count];
}

// The value of `count` decimal digits at text[start], or -1 when any is not a digit.
int readDigits(std::string_view text, std::size_t start, std::size_t count) {
    int value = 0;
    for (std::size_t i = start; i < start + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string formatIsoDate(Date date) {
    // Whole seconds toward the past, so an instant half a second before the epoch is
    // 1969-12-31T23:59:59Z and not 1970-01-01T00:00:00Z.
    const auto whole = std::chrono::floor<seconds>(date);
    const auto day = std::chrono::floor<days>(whole);
    const std::chrono::year_month_day calendar(day);
    const std::chrono::hh_mm_ss time(whole - day);

    std::string text;
    text.reserve(kDateTimeLength + 1);
    // A time_point of the system clock spans about 1678 to 2262, always four digits.
    appendDigits(text, static_cast<int>(calendar.year()), 4);
    text += '-';
    appendDigits(text, static_cast<unsigned>(calendar.month()), 2);
    text += '-';
    appendDigits(text, static_cast<unsigned>(calendar.day()), 2);
    text += 'T';
    appendDigits(text, time.hours().count(), 2);
    text += ':';
    appendDigits(text, time.minutes().count(), 2);
    text += ':';
    appendDigits(text, time.seconds().count(), 2);
    text += 'Z';
    return text;
}

std::optional<Date> parseIsoDate(std::string_view text) {
    if (text.size() != kDateTimeLength + 1 && text.size() != kDateTimeLength + kOffsetLength) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int year = readDigits(text, 0, 4);
    const int month = readDigits(text, 5, 2);
    const int day = readDigits(text, 8, 2);
    const int hour = readDigits(text, 11, 2);
    const int minute = readDigits(text, 14, 2);
    const int second = readDigits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    // A leap second has no instant of its own in system time; refusing it is simpler than
    // pretending it is the next second.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::chrono::year_month_day calendar{std::chrono::year(year),
                                               std::chrono::month(static_cast<unsigned>(month)),
                                               std::chrono::day(static_cast<unsigned>(day))};
    if (!calendar.ok()) return std::nullopt;

    seconds offset{0};
    const std::string_view designator = text.substr(kDateTimeLength);
    if (designator.size() == 1) {
        if (designator[0] != 'Z') return std::nullopt;
    } else {
        const char sign = designator[0];
        if ((sign != '+' && sign != '-') || designator[3] != ':') return std::nullopt;
        const int offsetHours = readDigits(designator, 1, 2);
        const int offsetMinutes = readDigits(designator, 4, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        offset = hours(offsetHours) + minutes(offsetMinutes);
        if (sign == '-') offset = -offset;
    }

    // Local time minus its offset is UTC. Seconds since the epoch fit easily for any
    // four-digit year; the system clock's finer ticks may not, so check before converting.
    const seconds sinceEpoch =
        std::chrono::sys_days(calendar).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) - offset;
    constexpr auto earliest = std::chrono::ceil<seconds>(Date::duration::min());
    constexpr auto latest = std::chrono::floor<seconds>(Date::duration::max());
    if (sinceEpoch < earliest || sinceEpoch > latest) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

}  // namespace vorlith
