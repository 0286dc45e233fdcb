/*
 * Tests the parser of process lists, the program runner and whole restarts, the last against real
 * child processes but with faked time. The wait handed to the agent advances the fake clock,
 * counts itself and then calls a hook, and in that hook a test starts or collects processes
 * between two looks at the list. The count of waits therefore tells how far a restart got, without
 * the test having to sleep.
 */
#include "app/systemwallpaper/ProcessNameWallpaperAgent.h"

#include "testing/FakeClock.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace vorlith {
namespace {

using namespace std::chrono_literals;

TEST(ProcessNameWallpaperAgentList, ReadsOneDecimalIdALine) {
    // In the last case the leading space spoils " 7", -3 is kept because ids are read as signed,
    // and 99999999999 is dropped because it exceeds the 32-bit maximum of 2147483647.
    const std::pair<const char*, std::set<int>> cases[] = {
        {"", {}},
        {"12\n", {12}},
        {"12\n34", {12, 34}},
        {"\n12\n\n34\n\n", {12, 34}},
        {"12\r\n", {12}},
        {"12\nnot a number\n 7\n-3\n99999999999\n34\n", {-3, 12, 34}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(ProcessNameWallpaperAgent::parseProcessList(text), ids) << text;
}

TEST(ProcessNameWallpaperAgentList, RunsProgramsWithoutAShell) {
    // A shell would end the command at the semicolon and expand $HOME; here both reach echo as
    // they are.
    EXPECT_EQ(ProcessNameWallpaperAgent::runProgram("/bin/echo", {"a;", "$HOME"}), "a; $HOME\n");
    // A nonzero status and a program that can't be started give the same empty result, so a caller
    // can't tell them apart.
    EXPECT_FALSE(ProcessNameWallpaperAgent::runProgram("/bin/false", {}));
    EXPECT_FALSE(ProcessNameWallpaperAgent::runProgram("/no/such/program", {}));
}

// Real processes under a name of their own: copies of sleep(1), which the kernel names
// after the file. The test plays the service manager that starts the agent again.
class ProcessNameAgentFixture : public ::testing::Test {
protected:
    ProcessNameAgentFixture() {
        std::filesystem::copy_file("/bin/sleep", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // Runs before the members are destroyed, so the children are gone when the folder goes. The
    // kill must precede the wait, which would otherwise last until the 1000 s sleep ends.
    ~ProcessNameAgentFixture() override {
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    pid_t spawnAgent() {
        std::string path = program.string();
        std::string seconds = "1000";
        // The argument array takes mutable strings, hence the local copies; the child has its own
        // once it is started.
        char* argv[] = {path.data(), seconds.data(), nullptr};
        pid_t child = -1;
        EXPECT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(child);
        return child;
    }
    // Collects an ended agent, so that it is no longer listed.
    void reap(pid_t child) {
        ::waitpid(child, nullptr, 0);
        // A collected id may be given to another process, so it must leave the list that the
        // destructor kills.
        children.erase(std::remove(children.begin(), children.end(), child), children.end());
    }
    // The agent's waits refer to the fixture, so it must not outlive it. Timeout and interval keep
    // their defaults of 5 s and 100 ms.
    ProcessNameWallpaperAgent makeAgent(std::function<void(int sleepNumber)> duringSleep = {}) {
        return ProcessNameWallpaperAgent({
            .processName = name,
            .user = ::getuid(),
            .waits = {[this, duringSleep](platform::Duration d) {
                          // The clock and the count move before the hook runs, so the hook sees 1
                          // in the first wait.
                          clock.advance(d);
                          ++sleeps;
                          if (duringSleep) duringSleep(sleeps);
                      },
                      [this] { return clock.continuousNow(); }},
        });
    }
    std::string failureOf(ProcessNameWallpaperAgent& agent) {
        try {
            agent.restart();
        } catch (const WallpaperAgent::NotRestarted& error) {
            return error.what();
        }
        return "(restarted)";
    }

    testing::TemporaryFolder folder;
    // An int has at most ten digits, which makes at most 13 characters and stays within the 15
    // bytes the kernel keeps. `program` is built from `folder` and `name`, so it must be declared
    // after both.
    std::string name = "vwa" + std::to_string(::getpid());
    std::filesystem::path program = folder / name;
    std::vector<pid_t> children;
    testing::FakeClock clock;
    int sleeps = 0;
};

TEST_F(ProcessNameAgentFixture, NoAgentRunningFailsBeforeStoppingAnything) {
    auto agent = makeAgent();
    EXPECT_EQ(failureOf(agent), "WallpaperAgent isn't running");
    EXPECT_EQ(sleeps, 0);
}

TEST_F(ProcessNameAgentFixture, BackOnlyWhenNoOldProcessIsListedAnyMore) {
    const pid_t first = spawnAgent();
    pid_t second = -1;
    auto agent = makeAgent([&](int sleep) {
        // The new agent starts while the old one is still listed (ended, not yet collected).
        if (sleep == 2) second = spawnAgent();
        if (sleep == 4) reap(first);
    });
    ASSERT_EQ(agent.listProcesses(), std::set<int>{first});
    agent.restart();
    // After the second wait both processes are listed, which isn't enough; the old one is
    // collected in the fourth, and the next look succeeds.
    EXPECT_EQ(sleeps, 4);
    EXPECT_EQ(agent.listProcesses(), std::set<int>{second});
}

TEST_F(ProcessNameAgentFixture, AnAgentThatStaysAwayFailsAfterAboutFiftyChecks) {
    const pid_t only = spawnAgent();
    auto agent = makeAgent([&](int sleep) {
        if (sleep == 1) reap(only);
    });
    EXPECT_EQ(failureOf(agent), "WallpaperAgent didn't come back within 5 s");
    // 5 s at 100 ms a wait makes 50; one more or less is allowed for where the deadline is
    // checked.
    EXPECT_GE(sleeps, 49);
    EXPECT_LE(sleeps, 51);
}

}  // namespace
}  // namespace vorlith
