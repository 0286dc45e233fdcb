#pragma once

#include "platform/runtime/Clock.h"

namespace vorlith::testing {

// Clocks that move only when a test moves them. `advance` moves all three together, as
// time passing does; `sleep` moves the continuous and wall clocks but not the host clock,
// as a machine sleep does; `setWall` makes the wall clock jump alone.
class FakeClock final : public platform::Clock {
public:
    FakeClock();

    platform::ContinuousInstant continuousNow() const override { return continuous_; }
    platform::HostInstant hostNow() const override { return host_; }
    platform::WallInstant wallNow() const override { return wall_; }

    void advance(platform::Duration duration);
    void sleep(platform::Duration duration);
    void setWall(platform::WallInstant wall) { wall_ = wall; }

private:
    platform::ContinuousInstant continuous_;
    platform::HostInstant host_;
    platform::WallInstant wall_;
};

}  // namespace vorlith::testing
