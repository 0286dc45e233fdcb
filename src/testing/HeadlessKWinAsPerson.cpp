// The one part of HeadlessKWin that needs GoogleTest: the rest is compiled into benchmarks,
// which do not link it.
#include "testing/HeadlessKWin.h"

#include "testing/SpawnWithOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the current test again in a child made from this same executable, as the person, and
// returns its exit status, or -1 if it did not start or outlasted 300 seconds. It must be called
// from within a running test, whose name becomes the filter. The join variable leads the child to
// this KWin through joinedFolder(). Sanitizer and Wayland debug settings are copied by hand
// because the child's environment is built afresh.
int HeadlessKWin::runCurrentTestAsPerson() const {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto environment = this->environment();
    for (const char* kept : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "WAYLAND_DEBUG"})
        if (const char* value = std::getenv(kept)) environment[kept] = value;
    environment[joinVariable] = folder().string();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const fs::path log = folder() / "as-person.log";
    std::error_code ignored;
    fs::remove(log, ignored);
    const pid_t pid = spawnWithOutput(asUser({self.string(), filter}), environment, log, 0644);
    const int status = pid > 0 ? waitForProcess(pid, 300s) : -1;
    std::cout << readTextFile(log);
    return status;
}

}  // namespace vorlith::testing
