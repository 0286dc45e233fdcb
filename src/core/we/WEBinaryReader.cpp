/*
 * Builds the messages of failed reads, out of line, so that the header's read templates carry just
 * a call on their failure branches.
 */
#include "core/we/WEBinaryReader.h"

namespace vorlith {

// `count` is printed as it was asked for, so a negative one appears as "needs -5 bytes".
void WEBinaryReader::throwShortRead(const std::string& what, std::int64_t count, std::int64_t remaining) {
    throw WEFormatError(what + ": needs " + WEFormatText::integer(count) + " bytes, " +
                        WEFormatText::integer(remaining) + " left");
}

void WEBinaryReader::throwOutOfRange(const std::string& what, std::int64_t value, std::int64_t low, std::int64_t high) {
    throw WEFormatError(what + " " + WEFormatText::integer(value) + " is outside " + WEFormatText::integer(low) +
                        "..." + WEFormatText::integer(high));
}

void WEBinaryReader::throwNoNul(const std::string& what, std::int64_t maxLength) {
    throw WEFormatError(what + ": no NUL within " + WEFormatText::integer(maxLength) + " bytes");
}

}  // namespace vorlith
