// Features the application does not reach in this build. Each test says why it skips; the
// day the reason goes, its skip goes with it.
#include <gtest/gtest.h>

namespace vorlith::integration {
namespace {

// Self-update should fetch a release from a local https server, check it against a key the
// test made, and install it.
TEST(SelfUpdate, InstallsAReleaseSignedWithTheBuildsKeyFromALocalServer) {
    GTEST_SKIP() << "the update host and key are fixed when the program is built (VORLITH_UPDATE_HOST, "
                    "VORLITH_UPDATE_PUBLIC_KEY) and the test build has none; a test build that reads a host and "
                    "key the test makes is still to come";
}

}  // namespace
}  // namespace vorlith::integration
