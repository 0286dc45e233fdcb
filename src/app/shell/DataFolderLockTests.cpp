/*
 * Checks that a data folder has one holder at a time, that a refused claim learns the holder's
 * process ID, and that the claim ends with its object. It also covers a child process that
 * outlives the claim and a link planted under the lock file's name.
 */
#include "app/shell/DataFolderLock.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlith {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATimeWhoNamesItselfAndLetsGoAtTheEnd) {
    testing::TemporaryFolder home;
    // Two levels are missing here, so acquire() has to create the parents as well.
    const fs::path folder = home / "not yet" / "Vorlith";
    {
        auto first = DataFolderLock::acquire(folder);
        ASSERT_TRUE(std::holds_alternative<DataFolderLock>(first)) << "the folder is made and claimed";
        // Each claim opens the file anew, so a second one fails also inside one process.
        auto second = DataFolderLock::acquire(folder);
        ASSERT_TRUE(std::holds_alternative<DataFolderLock::Taken>(second));
        EXPECT_EQ(std::get<DataFolderLock::Taken>(second).processID, static_cast<long>(::getpid()));
    }
    EXPECT_TRUE(std::holds_alternative<DataFolderLock>(DataFolderLock::acquire(folder))) << "released";

    // A process started meanwhile (ffmpeg, the agent) and still running does not keep it.
    pid_t child = 0;
    {
        auto held = DataFolderLock::acquire(folder);
        ASSERT_TRUE(std::holds_alternative<DataFolderLock>(held));
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        // The lock file is opened with O_CLOEXEC, so the child loses its copy of the descriptor on
        // exec. Otherwise the sleeping child would keep the flock after `held` is gone.
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    EXPECT_TRUE(std::holds_alternative<DataFolderLock>(DataFolderLock::acquire(folder)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(DataFolderLock, ALinkInPlaceOfTheLockFileIsRefused) {
    testing::TemporaryFolder home;
    const auto target = home.write("elsewhere", "user's file");
    fs::create_directories(home / "Vorlith");
    fs::create_symlink(target, home / "Vorlith" / DataFolderLock::kFileName);
    // Following the link would truncate the user's file and write a process ID into it.
    EXPECT_THROW((void)DataFolderLock::acquire(home / "Vorlith"), Error);
}

}  // namespace
}  // namespace vorlith
