#include "platform/runtime/Clock.h"

#include <cassert>
#include <ctime>

namespace vorlith::platform {

namespace {

std::chrono::nanoseconds readClock(clockid_t id) noexcept {
    timespec now{};
    // Both clocks exist on every kernel we run on, and the pointer is valid: a failure
    // here would be a broken system, not something to recover from.
    [[maybe_unused]] int result = clock_gettime(id, &now);
    assert(result == 0);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept { return time_point(readClock(CLOCK_BOOTTIME)); }

HostClock::time_point HostClock::now() noexcept { return time_point(readClock(CLOCK_MONOTONIC)); }

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace vorlith::platform
