#include "platform/system/ProcessRelauncher.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace vorlith::platform {
namespace {

TEST(ProcessRelauncher, NamesTheRunningExecutable) {
    auto path = ProcessRelauncher::runningExecutable();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(ProcessRelauncher().canRelaunch());
}

TEST(ProcessRelauncher, StartsTheExecutableWithoutAShell) {
    // A name with shell syntax in it runs as the file it names, or not at all.
    ProcessRelauncher relauncher("/bin/true");
    relauncher.launch();
    int status = 0;
    ASSERT_EQ(waitpid(relauncher.lastProcessID(), &status, 0), relauncher.lastProcessID());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    vorlith::testing::TemporaryFolder folder;
    ProcessRelauncher missing(folder / "gone; touch pwned");
    EXPECT_THROW(missing.launch(), RelaunchError);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace vorlith::platform
