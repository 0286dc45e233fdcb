// Starts the Vorlith executable with its own data folder and ends it with a signal.
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` passes. Only a guard against hanging: the
// tests assert what happened, never how long it took.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class AppProcess {
public:
    explicit AppProcess(const fs::path& dataHome) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("XDG_DATA_HOME=")) environment.emplace_back(text);
        }
        environment.push_back("XDG_DATA_HOME=" + dataHome.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(VORLITH_APP_EXECUTABLE), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, VORLITH_APP_EXECUTABLE, nullptr, nullptr, argv, envp.data()), 0);
    }
    ~AppProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) { kill(pid_, number); }

    // The exit status, or -1 when it did not exit normally in time.
    int waitForExit() {
        int status = 0;
        bool done = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!done) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class AppProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(AppProcessTest, CreatesTheDataFoldersAndQuitsCleanlyOnSignal) {
    testing::TemporaryFolder dataHome;
    const fs::path root = dataHome / "Vorlith";
    AppProcess app(dataHome.path());

    ASSERT_TRUE(eventually([&] { return fs::is_directory(root / "SystemWallpaper"); }));
    for (const char* folder : {"Wallpapers", "Staging", "SystemWallpaper"})
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;

    app.signal(GetParam());
    EXPECT_EQ(app.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppProcessTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& parameter) { return std::string(sigabbrev_np(parameter.param)); });

}  // namespace
}  // namespace vorlith
