/*
 * Turns numbers and raw text into pieces of error messages. Numbers go through `std::to_chars`,
 * which ignores the locale. For reals it supplies just the shortest digits and an exponent, and
 * the code then places the decimal point itself.
 */
#include "core/we/WEFormatError.h"

#include "platform/base/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace vorlith::WEFormatText {

std::string integer(std::int64_t value) {
    // Enough for the longest value, 19 digits and a minus sign; `to_chars` adds no NUL, so the end
    // comes from `result.ptr`.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string real(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits in scientific form, "d.ddde±x", rearranged below.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // `from_chars` rejects a leading plus, so it is stepped over; a minus is left for it to read.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);

    // The sign is taken from the text rather than by comparing with zero, which keeps it for -0.0.
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }

    // 0.0001 has exponent -4 and stays plain, 0.00001 becomes "1e-05"; 1e15 stays plain and 1e16
    // does not.
    if (exponent < -4 || exponent >= 16) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
        return text;
    }
    if (exponent < 0) {
        // For 0.0001 the exponent -4 gives three zeros before the digit 1.
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    // 20000000 has the single digit 2 and exponent 7, so 8 integer digits are needed and 7 zeros
    // are added. 123.456 has exponent 2, so the point goes after the third digit.
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
        return sign + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    }
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped; UTF-8
        // sequences pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\u{";
            if (byte >= 0x10) out += hex[byte >> 4];
            out += hex[byte & 0xF];
            out += '}';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace vorlith::WEFormatText
