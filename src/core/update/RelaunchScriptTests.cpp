#include "core/update/RelaunchScript.h"

#include "core/update/DetachedShell.h"
#include "core/update/UpdateScriptTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::waitForExit;

TEST(RelaunchScript, ArgumentsAreSixWithTheScriptNameThird) {
    EXPECT_EQ(RelaunchScript::arguments(77, "/opt/Vorlith.app", "/usr/bin/setsid"),
              (std::vector<std::string>{"-c", std::string(RelaunchScript::text), "vorlith-relaunch", "77",
                                        "/opt/Vorlith.app", "/usr/bin/setsid"}));
}

TEST(RelaunchScript, OpensTheBundleOnceTheApplicationHasQuit) {
    testing::TemporaryFolder folder;
    // The raw string needs its own delimiter because the folder name contains `)"`, which would
    // end a plain R"(...)" early.
    const fs::path app = folder / R"name(Apps "$(touch pwned)" 'x' $PATH/Vorlith.app)name";
    testing::makeBundle(app, "running");
    const fs::path open = testing::makeFakeOpen(folder / "tools");
    const fs::path seenWhileRunning = folder / "seen-while-running";
    testing::FakeApplication application(folder / "tools" / "launched", seenWhileRunning);

    const pid_t script = startDetachedShell(RelaunchScript::arguments(application.pid(), app, open.string()));
    application.quit();
    ASSERT_EQ(waitForExit(script), 0);

    EXPECT_EQ(readFile(seenWhileRunning), "") << "opened before the application quit";
    EXPECT_EQ(readFile(folder / "tools" / "launched"), "running");
    EXPECT_EQ(readFile(folder / "tools" / "open-arguments"), "-f\n" + (app / kBundleLauncher).string() + "\n");
    // `touch pwned` names a relative path, so the file would land in the shell's working
    // directory; two likely places are checked.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

}  // namespace
}  // namespace vorlith
