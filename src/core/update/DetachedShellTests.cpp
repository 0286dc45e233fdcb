#include "core/update/DetachedShell.h"

#include "core/update/UpdateScriptTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <csignal>
#include <sstream>

namespace vorlith {
namespace {

// The application blocks its termination signals and holds descriptors of its own; the
// script must start from a clean slate in a session of its own, or the application's
// quitting could take it along.
TEST(DetachedShell, StartsInItsOwnSessionWithNullStreamsNoBlockedSignalsAndNoStrayDescriptors) {
    testing::TemporaryFolder folder;
    const auto report = folder / "report";
    const auto strayFile = folder.write("stray-descriptor", "");
    const int stray = ::open(strayFile.c_str(), O_RDONLY);  // not close-on-exec
    ASSERT_GE(stray, 3);

    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const pid_t child = startDetachedShell(
        {"-c",
         // Everything is read through command substitutions, which leave the shell's own
         // descriptors as they were started; only the last line writes the report.
         "session=$(cut -d' ' -f6 /proc/$$/stat); streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
         " blocked=$(grep SigBlk /proc/$$/status);"
         " targets=$(for f in /proc/$$/fd/*; do readlink \"$f\" || true; done);"
         " printf '%s\\n' \"$$\" \"$session\" \"$streams\" \"$blocked\" \"$targets\" >\"$1\"",
         "probe", report.string()});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(stray);
    ASSERT_EQ(testing::waitForExit(child), 0);

    std::istringstream lines(testing::readFile(report));
    std::string pid, session, in, out, error, blockedLine;
    std::getline(lines, pid);
    std::getline(lines, session);
    std::getline(lines, in);
    std::getline(lines, out);
    std::getline(lines, error);
    std::getline(lines, blockedLine);
    EXPECT_EQ(pid, std::to_string(child));
    EXPECT_EQ(session, pid);
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(error, "/dev/null");
    EXPECT_EQ(blockedLine, "SigBlk:\t0000000000000000");
    for (std::string target; std::getline(lines, target);) {
        EXPECT_EQ(target.find("stray-descriptor"), std::string::npos) << "the application's descriptor leaked";
    }
}

}  // namespace
}  // namespace vorlith
