#pragma once

#include <chrono>

namespace vorlith::platform {

// The continuous clock: counts on while the machine sleeps (CLOCK_BOOTTIME). Delays and
// timers are measured on it, so a wait that spans a sleep ends when it is due.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// The host clock: stops while the machine sleeps (CLOCK_MONOTONIC). Frame pacing and
// durations of work use it.
struct HostClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<HostClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using Duration = std::chrono::nanoseconds;
using ContinuousInstant = ContinuousClock::time_point;
using HostInstant = HostClock::time_point;
using WallInstant = std::chrono::system_clock::time_point;

// The three clocks behind one interface so that tests can drive them. Code that needs
// the time takes a `Clock&` rather than calling the clocks above.
class Clock {
public:
    virtual ~Clock() = default;
    virtual ContinuousInstant continuousNow() const = 0;
    virtual HostInstant hostNow() const = 0;
    // The wall clock; it can jump when the user or the network sets the time.
    virtual WallInstant wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    ContinuousInstant continuousNow() const override { return ContinuousClock::now(); }
    HostInstant hostNow() const override { return HostClock::now(); }
    WallInstant wallNow() const override { return std::chrono::system_clock::now(); }

    static SystemClock& shared();
};

}  // namespace vorlith::platform
