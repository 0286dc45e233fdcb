#pragma once

#include "platform/base/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlith {

// The one error of the binary Wallpaper Engine readers. Its description is the complete
// English message; nothing else is attached. Callers pass it on or show its text.
class WEFormatError : public Error {
public:
    explicit WEFormatError(const std::string& description) : Error(description) {}

    std::string description() const { return what(); }

    friend bool operator==(const WEFormatError& a, const WEFormatError& b) {
        return std::string_view(a.what()) == b.what();
    }
};

// How numbers appear in the readers' messages, independent of the C locale.
namespace WEFormatText {

// Plain decimal with a leading minus when negative: "-2147483648".
std::string integer(std::int64_t value);

// The shortest text that reads back to the same double, with ".0" on integral values and
// exponents only for very large or small magnitudes: "1.5", "20000000.0", "1e+16",
// "1e-05", "-0.0", "inf", "-inf", "nan".
std::string real(double value);

// A text as a double-quoted literal with quotes, backslashes and control characters
// escaped ("PKG\"1", "a\nb", "\u{1b}"), as the messages quote file magics.
std::string quoted(std::string_view text);

}  // namespace WEFormatText

}  // namespace vorlith
