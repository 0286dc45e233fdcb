#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// A point in time, as the stores keep it.
using Date = std::chrono::system_clock::time_point;

// "2025-03-01T10:20:30Z": ISO 8601 internet date-time in UTC with whole seconds (the
// fraction is dropped).
std::string formatIsoDate(Date date);

// Reads an internet date-time with whole seconds and a designator: "Z" or an offset such
// as "+01:00". Fractional seconds, a missing designator or an impossible date or time
// give empty.
std::optional<Date> parseIsoDate(std::string_view text);

}  // namespace vorlith
