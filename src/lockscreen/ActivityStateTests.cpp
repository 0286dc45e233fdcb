/*
 * Pins down the substring rule with a table of names, including near misses: a capital S or the
 * shorter `suspend` must not match.
 */
#include "lockscreen/ActivityState.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(ActivityState, SuspendedWhereverTheWordAppearsInLowerCase) {
    const std::pair<const char*, ActivityState> cases[] = {
        {"suspended", ActivityState::suspended},
        {"suspendedForSleep", ActivityState::suspended},
        {"notsuspended", ActivityState::suspended},
        {"Suspended", ActivityState::active},
        {"active", ActivityState::active},
        {"suspend", ActivityState::active},
        {"", ActivityState::active},
    };
    // `EXPECT_EQ` lets the loop go on after a mismatch, and the streamed name tells which row
    // failed.
    for (const auto& [name, expected] : cases) EXPECT_EQ(activityStateFromCaseName(name), expected) << name;
}

}  // namespace
}  // namespace vorlith
