/*
 * Converts between system clock instants and microseconds counted from 2001 by shifting the epoch,
 * so the reference instant itself becomes 0.
 */
#include "platform/plist/PropertyListValue.h"

namespace vorlith::platform {

namespace {

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr std::chrono::seconds kReferenceDate{978'307'200};

}  // namespace

PlistDate PlistDate::fromTimePoint(std::chrono::system_clock::time_point instant) {
    const auto sinceReference = instant.time_since_epoch() - kReferenceDate;
    // Floor also rounds instants before 2001 downwards: -0.5 microseconds becomes -1, not 0.
    return {std::chrono::floor<std::chrono::microseconds>(sinceReference).count()};
}

std::chrono::system_clock::time_point PlistDate::toTimePoint() const {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        kReferenceDate + std::chrono::microseconds(microseconds)));
}

}  // namespace vorlith::platform
