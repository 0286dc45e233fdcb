/*
 * Drives `AlignedTicks` with a hand-advanced clock to check that ticks land on shared multiples of
 * their intervals and end with their object.
 */
#include "platform/runtime/AlignedTicks.h"

#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

TEST(AlignedTicksTest, TicksOfDividingIntervalsFallDueTogether) {
    testing::ManualLoop loop;
    loop.advance(1234ms);  // start off the grid
    std::vector<std::pair<char, Duration>> ticks;
    const auto start = loop.clock().continuousNow();
    AlignedTicks fast(loop, 2s, [&] { ticks.emplace_back('f', loop.clock().continuousNow() - start); });
    AlignedTicks slow(loop, 10s, [&] { ticks.emplace_back('s', loop.clock().continuousNow() - start); });
    // With a clock that began at zero, this spans 1.234 s to 22.234 s: eleven fast ticks at 2, 4,
    // up to 22 and slow ones at 10 and 20. The thirteen ticks fall on eleven instants.
    loop.advance(21s);
    std::set<Duration> instants;
    int slowTicks = 0;
    for (auto& [which, when] : ticks) {
        instants.insert(when);
        if (which == 's') ++slowTicks;
    }
    // Every slow tick lands on a fast tick's instant: only the fast ticks' instants remain.
    EXPECT_EQ(slowTicks, 2);
    EXPECT_EQ(instants.size(), ticks.size() - 2);
    // An instant already on a multiple waits a whole interval, so a tick can't schedule itself
    // again for the same moment.
    EXPECT_EQ(AlignedTicks::untilNext(ContinuousInstant(10s), 2s), 2s);
    EXPECT_EQ(AlignedTicks::untilNext(ContinuousInstant(11s), 2s), 1s);
}

TEST(AlignedTicksTest, NoTickAfterDestruction) {
    testing::ManualLoop loop;
    int ticks = 0;
    // Held in an optional so that the test can destroy it midway while the loop keeps running.
    std::optional<AlignedTicks> ticker(std::in_place, loop, 2s, [&] { ++ticks; });
    loop.advance(4s);
    EXPECT_EQ(ticks, 2);
    ticker.reset();
    loop.advance(10s);
    EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace vorlith::platform
