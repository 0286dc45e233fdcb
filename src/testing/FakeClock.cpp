#include "testing/FakeClock.h"

#include <cassert>

namespace vorlith::testing {

using namespace std::chrono_literals;

// A fixed, realistic start: a Saturday morning in 2025, a little over a day after boot,
// with two and a half hours asleep that the host clock did not count. Nonzero epochs keep code that
// treats zero as "never" honest.
FakeClock::FakeClock()
    : continuous_(platform::ContinuousInstant(27h + 43min + 12s)),
      host_(platform::HostInstant(25h + 5min + 40s)),
      wall_(std::chrono::sys_days(std::chrono::year(2025) / std::chrono::March / 1) + 10h + 20min + 30s) {}

void FakeClock::advance(platform::Duration duration) {
    assert(duration >= platform::Duration::zero() && "time only moves forward");
    continuous_ += duration;
    host_ += duration;
    wall_ += std::chrono::duration_cast<platform::WallInstant::duration>(duration);
}

void FakeClock::sleep(platform::Duration duration) {
    assert(duration >= platform::Duration::zero() && "time only moves forward");
    continuous_ += duration;
    wall_ += std::chrono::duration_cast<platform::WallInstant::duration>(duration);
}

}  // namespace vorlith::testing
