// Features the application does not reach in this build. Each test says why it skips; the
// day the reason goes, its skip goes with it.
#include <gtest/gtest.h>

namespace vorlith::integration {
namespace {

// A live scene should move on screen, stop when paused, and a scene whose build crashed
// the application should be held as a still at the next start.
TEST(LiveSceneOnAScreen, MovesStopsWhenPausedAndTheCrashGuardHoldsASceneThatCrashed) {
    GTEST_SKIP() << "live scenes are off in the application until its Vulkan device lands: every scene shows as "
                    "its still";
}

}  // namespace
}  // namespace vorlith::integration
